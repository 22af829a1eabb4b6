#include "ui/main_window/widgets/limited_edit.h"

#include "board/settings_values.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <algorithm>

bool allDigits(QStringView text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

namespace {

bool allHeldByTheBoard(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return board::boardHolds(c); });
}

// How many characters both texts start with.
qsizetype sharedHead(const QString &a, const QString &b)
{
    const qsizetype shorter = std::min(a.size(), b.size());
    qsizetype head = 0;
    while (head < shorter && a.at(head) == b.at(head))
        ++head;
    return head;
}

}  // namespace

LimitedEdit::LimitedEdit(QWidget *parent) : QLineEdit(parent)
{
    // Every user change (the standard menu's paste, the middle button's selection, undo...)
    // reports textEdited before textChanged, so m_lastText still holds the text it replaced.
    connect(this, &QLineEdit::textEdited, this, &LimitedEdit::withdrawIfOverLimits);
    connect(this, &QLineEdit::textChanged, this, [this] { m_lastText = text(); });
}

bool LimitedEdit::accepts(const QString &typed) const
{
    QString after = text();
    if (hasSelectedText())
        after.replace(selectionStart(), selectedText().size(), typed);
    else
        after.insert(cursorPosition(), typed);
    return !breaksLimits(text(), after);
}

// A change may not lengthen the text past the limit (an over-long text set by the program can
// still be edited down), bring in a character the board's string cannot carry (accents, control
// characters), nor anything but digits where only digits belong.
bool LimitedEdit::breaksLimits(const QString &before, const QString &after) const
{
    if (m_maxLength > 0 && after.size() > m_maxLength && after.size() > before.size())
        return true;
    // What the change inserted lies between the parts that both texts share at either end.
    const qsizetype head = sharedHead(before, after);
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype tail = 0;
    while (tail < shorter - head
           && before.at(before.size() - 1 - tail) == after.at(after.size() - 1 - tail))
        ++tail;
    const QStringView inserted = QStringView(after).mid(head, after.size() - head - tail);
    return !allHeldByTheBoard(inserted) || (m_digitsOnly && !allDigits(inserted));
}

void LimitedEdit::withdrawIfOverLimits()
{
    const QString before = m_lastText;
    const QString after = text();
    if (!breaksLimits(before, after))
        return;
    // Refused whole, as a typed key is; the caret goes back to where the change began.
    setText(before);
    setCursorPosition(int(sharedHead(before, after)));
    refuse();
}

bool LimitedEdit::offerText(const QString &after)
{
    if (isReadOnly() || breaksLimits(text(), after)) {
        refuse();
        return false;
    }
    setText(after);
    return true;
}

void LimitedEdit::refuse()
{
    QApplication::beep();
    emit refused();
}

void LimitedEdit::keyPressEvent(QKeyEvent *event)
{
    const QString typed = event->text();
    const bool printable = !typed.isEmpty() && typed.at(0).isPrint()
        && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    // A read-only field takes no key either: a stepped one changes by its steps only.
    if (printable && (isReadOnly() || !accepts(typed))) {
        event->accept();
        refuse();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void LimitedEdit::inputMethodEvent(QInputMethodEvent *event)
{
    if (!event->commitString().isEmpty() && (isReadOnly() || !accepts(event->commitString()))) {
        event->accept();
        refuse();
        return;
    }
    QLineEdit::inputMethodEvent(event);
}

void LimitedEdit::dropEvent(QDropEvent *event)
{
    // Refused before the drop, so that a drag that moves text leaves its source intact.
    if (event->mimeData() && breaksLimits(text(), text() + event->mimeData()->text())) {
        event->ignore();
        refuse();
        return;
    }
    QLineEdit::dropEvent(event);
}
