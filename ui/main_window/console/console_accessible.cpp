/*
 * Presents the console view to assistive technology as a text that can be read, selected and
 * navigated but not edited. The interface keeps no text of its own: each request goes to the view,
 * with points converted between viewport and screen. Reading by unit rests on one helper, bounds,
 * which finds the range around an offset; the calls for the text at, before and after an offset
 * build on it. The factory creates the interface, so it must be installed before Qt is first asked
 * about a console.
 */
#include "ui/main_window/console/console_accessible.h"

#include "ui/main_window/console/console_view.h"

#include <QAccessibleWidget>

namespace {

// The console to a screen reader: an editable-text role in the read-only state, so that it
// offers the text, the caret and the selection as an edit does.
class ConsoleAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ConsoleAccessible(ConsoleView *view)
        : QAccessibleWidget(view, QAccessible::EditableText)
    {
    }

    // The cast holds because the factory creates this interface for a ConsoleView and nothing
    // else.
    ConsoleView *view() const { return static_cast<ConsoleView *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.editable = false;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return view()->accessibleName();
        return QAccessibleWidget::text(t);
    }

    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        if (index == 0 && view()->hasSelectedText())
            view()->selection(start, end);
    }
    int selectionCount() const override { return view()->hasSelectedText() ? 1 : 0; }
    // There is at most one selection, so adding one is the same call as setting it.
    void addSelection(int start, int end) override { view()->setSelection(start, end); }
    void removeSelection(int index) override
    {
        // The caret is put where it already is: this relies on the view dropping its selection
        // whenever the caret is set.
        if (index == 0)
            view()->setCursorPosition(view()->cursorPosition());
    }
    void setSelection(int index, int start, int end) override
    {
        if (index == 0)
            view()->setSelection(start, end);
    }
    int cursorPosition() const override { return view()->cursorPosition(); }
    void setCursorPosition(int position) override { view()->setCursorPosition(position); }

    QString text(int start, int end) const override { return view()->textRange(start, end); }
    int characterCount() const override { return view()->characterCount(); }

    QRect characterRect(int offset) const override
    {
        const QRect r = view()->characterRect(offset);
        return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        return view()->offsetAt(view()->viewport()->mapFromGlobal(point));
    }
    void scrollToSubstring(int start, int) override { view()->scrollToOffset(start); }
    // The whole text is one run without attributes, whatever the offset, so a reader that splits
    // the text by runs still gets all of it.
    QString attributes(int, int *start, int *end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                         int *end) const override
    {
        if (!bounds(offset, type, start, end))
            return {};
        return text(*start, *end);
    }
    // Finds the unit around the offset, then the one that holds the character just before it. By
    // character in "abc", offset 2 gives 2 to 3, so offset 1 is asked next and "b" is returned
    // with 1 to 2. A unit that starts at 0 has nothing before it, and both bounds become -1.
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                             int *end) const override
    {
        if (!bounds(offset, type, start, end) || *start == 0) {
            *start = *end = -1;
            return {};
        }
        return textAtOffset(*start - 1, type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                            int *end) const override
    {
        if (!bounds(offset, type, start, end) || *end >= characterCount()) {
            *start = *end = -1;
            return {};
        }
        // The end is exclusive, so it is already the first offset of the next unit.
        return textAtOffset(*end, type, start, end);
    }

private:
    // The unit of the given kind that holds offset; a line includes its line end.
    bool bounds(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const
    {
        const int count = characterCount();
        // An offset equal to the count is valid: it is the caret after the last character, and the
        // only offset an empty console has.
        if (offset < 0 || offset > count) {
            *start = *end = -1;
            return false;
        }
        switch (type) {
        case QAccessible::CharBoundary: {
            *start = *end = offset;
            if (offset < count) {
                // Two units are read because a character outside the basic plane is a surrogate
                // pair: one that starts at offset 5 spans 5 to 7, an ordinary letter 5 to 6. At
                // the very end the range stays empty.
                const QString c = text(offset, qMin(offset + 2, count));
                *end = offset + (c.size() == 2 && c.at(0).isHighSurrogate() ? 2 : 1);
            }
            return true;
        }
        case QAccessible::WordBoundary:
            view()->wordBounds(offset, start, end);
            return true;
        case QAccessible::LineBoundary: {
            const int row = view()->rowAtOffset(offset);
            int shownEnd = 0;
            view()->rowBounds(row, start, &shownEnd);
            *end = count;
            // The row's own end is discarded and the start of the next row used instead, which
            // takes in the line end between them. With rows starting at 0 and 6 in a text of 10,
            // the first is 0 to 6 and the last 6 to 10.
            if (row + 1 < view()->rowCount())
                view()->rowBounds(row + 1, end, &shownEnd);
            return true;
        }
        case QAccessible::SentenceBoundary:
        case QAccessible::ParagraphBoundary:
            view()->lineBounds(offset, start, end);
            return true;
        case QAccessible::NoBoundary:
            *start = 0;
            *end = count;
            return true;
        }
        return false;
    }
};

QAccessibleInterface *consoleAccessible(const QString &className, QObject *object)
{
    // Qt asks the factories again for each base class name, so a class derived from ConsoleView is
    // still served when its turn comes. A null answer leaves the object to the other factories.
    if (className == QLatin1String("ConsoleView"))
        if (auto *view = qobject_cast<ConsoleView *>(object))
            return new ConsoleAccessible(view);
    return nullptr;
}

}  // namespace

void InstallConsoleAccessibility()
{
    // The initializer of a static local runs once, so repeated calls do not install the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(consoleAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}
