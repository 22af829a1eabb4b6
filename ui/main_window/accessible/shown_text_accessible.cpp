/*
 * Answers the accessibility layer's text queries from the subclass's shownText(), read afresh on
 * each call, and estimates character positions from the owner widget's font and height.
 */
#include "ui/main_window/accessible/shown_text_accessible.h"

#include <QFontMetrics>
#include <QStyle>
#include <QWidget>

namespace {

// Where the text starts inside the control: near enough for a magnifier to follow it.
constexpr int kTextInset = 4;

}  // namespace

QString ShownTextAccessible::text(int start, int end) const
{
    const QString all = shownText();
    if (end < 0 || end > all.size())
        end = int(all.size());
    // Clamped after end, so a start beyond it gives an empty string: for "COM3", (1, -1) gives
    // "OM3" and (3, 2) gives "".
    start = qBound(0, start, end);
    return all.mid(start, end - start);
}

QRect ShownTextAccessible::characterRect(int offset) const
{
    const QWidget *owner = textOwner();
    const QString all = shownText();
    // The position just past the last character has no rectangle either.
    if (!owner || offset < 0 || offset >= all.size())
        return {};
    const QFontMetrics metrics(owner->font());
    const int x = kTextInset + metrics.horizontalAdvance(all.left(offset));
    const int top = (owner->height() - metrics.height()) / 2;
    const QRect local(x, top, metrics.horizontalAdvance(all.at(offset)), metrics.height());
    return QRect(owner->mapToGlobal(local.topLeft()), local.size());
}

int ShownTextAccessible::offsetAtPoint(const QPoint &point) const
{
    // Tests the same screen rectangles characterRect reports, so both agree; empty text gives -1.
    for (int i = 0; i < characterCount(); ++i) {
        if (characterRect(i).contains(point))
            return i;
    }
    return -1;
}

QString ShownTextAccessible::attributes(int, int *start, int *end) const
{
    *start = 0;
    *end = characterCount();
    // The whole text is one run with no attributes.
    return {};
}
