/*
 * Presents a LimitedEdit to assistive tools as editable text: they can read it, select in it, find
 * where a character lies on screen and change it. Qt gets the object from the factory and asks
 * interface_cast for the text and editing sides. Reading goes through shown(), so a password stays
 * masked, while edits start from the real text and end in offerText, which may refuse them. No
 * text is kept here; the calls ask the widget.
 */
#include "ui/main_window/typed_field_accessible.h"

#include "ui/main_window/limited_edit.h"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

class TypedFieldAccessible : public QAccessibleWidget,
                             public QAccessibleTextInterface,
                             public QAccessibleEditableTextInterface {
public:
    explicit TypedFieldAccessible(LimitedEdit *edit)
        : QAccessibleWidget(edit, QAccessible::EditableText)
    {
    }

    LimitedEdit *edit() const { return static_cast<LimitedEdit *>(object()); }

    // The casts matter: with several bases, each interface sits at its own address inside the
    // object, and a void pointer carries no type to correct it later. A read-only field withholds
    // the editing interface.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::EditableTextInterface && !edit()->isReadOnly())
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return edit()->accessibleName();
        case QAccessible::Value:
            return shown();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !edit()->isReadOnly();
        s.readOnly = edit()->isReadOnly();
        s.selectableText = true;
        if (edit()->echoMode() != QLineEdit::Normal)
            s.passwordEdit = true;
        return s;
    }

    // What the field shows: a hidden password reads as its dots.
    QString shown() const
    {
        return edit()->echoMode() == QLineEdit::Normal ? edit()->text() : edit()->displayText();
    }

    // Text
    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        if (index == 0 && edit()->hasSelectedText()) {
            *start = edit()->selectionStart();
            *end = edit()->selectionEnd();
        }
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { edit()->deselect(); }
    void setSelection(int, int start, int end) override
    {
        // The interface speaks of an end offset, QLineEdit of a length: 2 to 5 selects three
        // characters.
        edit()->setSelection(start, end - start);
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int start, int end) const override
    {
        const QString all = shown();
        // A negative or too large end means the end of the text, and start is then held within 0
        // to end: for "abcd", 1 and -1 give "bcd", while 3 and 2 give nothing.
        if (end < 0 || end > all.size())
            end = int(all.size());
        start = qBound(0, start, end);
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(shown().size()); }

    QRect characterRect(int offset) const override
    {
        const QString all = shown();
        if (offset < 0 || offset >= all.size())
            return {};
        QStyleOptionFrame option;
        option.initFrom(edit());
        QRect inside =
            edit()->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit());
        inside = inside.marginsRemoved(edit()->textMargins());
        const QFontMetrics metrics(edit()->font());
        const int width = metrics.horizontalAdvance(all);
        // The text's left edge follows the alignment: in 100 pixels, a centred text 40 wide starts
        // 30 in.
        int left = inside.left();
        if (edit()->alignment() & Qt::AlignHCenter)
            left += (inside.width() - width) / 2;
        else if (edit()->alignment() & Qt::AlignRight)
            left = inside.right() - width;
        const QRect local(left + metrics.horizontalAdvance(all.left(offset)),
                          inside.top() + (inside.height() - metrics.height()) / 2,
                          metrics.horizontalAdvance(all.at(offset)), metrics.height());
        // Callers get screen coordinates, which offsetAtPoint relies on when it compares its
        // point.
        return QRect(edit()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        // Tries the characters' boxes in turn, so a point beside the text or above it gives -1.
        for (int i = 0; i < characterCount(); ++i) {
            if (characterRect(i).contains(point))
                return i;
        }
        return -1;
    }
    // Moving the caret makes the line edit scroll to it; the end offset is not used.
    void scrollToSubstring(int start, int) override { edit()->setCursorPosition(start); }
    // One run over the whole text: the field has one face.
    QString attributes(int, int *start, int *end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

    // Editable text: the same limits as typing.
    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    void replaceText(int start, int end, const QString &text) override
    {
        const QString before = edit()->text();
        // The end is clamped first because start is bounded by it. With "1234", replacing 1 to 3
        // by "9" offers "194"; equal offsets insert, and an empty text deletes.
        end = qBound(0, end, int(before.size()));
        start = qBound(0, start, end);
        edit()->offerText(QString(before).replace(start, end - start, text));
    }
};

QAccessibleInterface *typedFieldFactory(const QString &, QObject *object)
{
    if (auto *edit = qobject_cast<LimitedEdit *>(object))
        return new TypedFieldAccessible(edit);
    return nullptr;
}

}  // namespace

void InstallTypedFieldAccessibility()
{
    QAccessible::installFactory(typedFieldFactory);
}
