#include "ui/main_window/accessible/typed_field_accessible.h"

#include "ui/main_window/widgets/limited_edit.h"
#include "ui/main_window/accessible/shown_text_accessible.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QValidator>

namespace {

class TypedFieldAccessible : public QAccessibleWidget,
                             public ShownTextAccessible,
                             public QAccessibleEditableTextInterface {
public:
    explicit TypedFieldAccessible(QLineEdit *edit)
        : QAccessibleWidget(edit, QAccessible::EditableText)
    {
    }

    QLineEdit *edit() const { return static_cast<QLineEdit *>(object()); }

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
            // Its own name, else its caption label (a dialog's "Nome do arquivo:").
            return edit()->accessibleName().isEmpty() ? QAccessibleWidget::text(t)
                                                      : edit()->accessibleName();
        case QAccessible::Value:
            return shownText();
        case QAccessible::Description: {
            const QString described = QAccessibleWidget::text(t);
            return described.isEmpty() ? edit()->placeholderText() : described;
        }
        default:
            return QAccessibleWidget::text(t);
        }
    }
    using ShownTextAccessible::text;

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
    QString shownText() const override
    {
        return edit()->echoMode() == QLineEdit::Normal ? edit()->text() : edit()->displayText();
    }
    QWidget *textOwner() const override { return edit(); }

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
        edit()->setSelection(start, end - start);
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }

    QRect characterRect(int offset) const override
    {
        const QString all = shownText();
        if (offset < 0 || offset >= all.size())
            return {};
        QStyleOptionFrame option;
        option.initFrom(edit());
        QRect inside =
            edit()->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit());
        inside = inside.marginsRemoved(edit()->textMargins());
        const QFontMetrics metrics(edit()->font());
        const int width = metrics.horizontalAdvance(all);
        int left = inside.left();
        if (width > inside.width()) {
            // A text longer than the field is scrolled to keep the caret in sight: the caret's
            // place tells where the text starts.
            const QRect caret = edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
            left = caret.left() - metrics.horizontalAdvance(all.left(edit()->cursorPosition()));
        } else if (edit()->alignment() & Qt::AlignHCenter) {
            left += (inside.width() - width) / 2;
        } else if (edit()->alignment() & Qt::AlignRight) {
            left = inside.right() - width;
        }
        const QRect local(left + metrics.horizontalAdvance(all.left(offset)),
                          inside.top() + (inside.height() - metrics.height()) / 2,
                          metrics.horizontalAdvance(all.at(offset)), metrics.height());
        return QRect(edit()->mapToGlobal(local.topLeft()), local.size());
    }
    void scrollToSubstring(int start, int) override { edit()->setCursorPosition(start); }

    // Editable text: the same limits as typing.
    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    void replaceText(int start, int end, const QString &text) override
    {
        const QString before = edit()->text();
        end = qBound(0, end, int(before.size()));
        start = qBound(0, start, end);
        QString after = QString(before).replace(start, end - start, text);
        if (auto *limited = qobject_cast<LimitedEdit *>(edit())) {
            limited->offerText(after);
            return;
        }
        // Another edit: as Qt's own interface does, within its validator and length.
        if (after.size() > edit()->maxLength())
            return;
        if (const QValidator *validator = edit()->validator()) {
            int position = 0;
            if (validator->validate(after, position) != QValidator::Acceptable)
                return;
        }
        edit()->setText(after);
    }
};

// While set, the selection changes of this line edit are kept from the screen reader; every other
// accessibility event goes on to whoever handled them before (the platform's bridge, a test).
QPointer<QObject> g_quietSelectionOf;
QAccessible::UpdateHandler g_handlerBefore = nullptr;
bool g_quietInstalled = false;

void quietSelectionHandler(QAccessibleEvent *event)
{
    if (event->type() == QAccessible::TextSelectionChanged && g_quietSelectionOf
        && event->object() == g_quietSelectionOf)
        return;
    QAccessible::installUpdateHandler(g_handlerBefore);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(quietSelectionHandler);
}

// A line edit drops its selection as the focus leaves it, while it still has the focus for a
// screen reader, which then says "Text unselected." in the way of the next control: that one
// change is not told, up to the next turn of the event loop.
class QuietLeaving : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::FocusOut || !qobject_cast<QLineEdit *>(watched))
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
            return false;  // the selection stays
        g_quietSelectionOf = watched;
        if (!g_quietInstalled) {
            const QAccessible::UpdateHandler before =
                QAccessible::installUpdateHandler(quietSelectionHandler);
            if (before != quietSelectionHandler)  // not put back by someone who held it
                g_handlerBefore = before;
            g_quietInstalled = true;
            QMetaObject::invokeMethod(this, &QuietLeaving::speakAgain, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void speakAgain()
    {
        g_quietSelectionOf = nullptr;
        g_quietInstalled = false;
        const QAccessible::UpdateHandler current =
            QAccessible::installUpdateHandler(g_handlerBefore);
        // Someone put a handler of their own over this one since: theirs stays, and this one,
        // which they will put back, passes everything on.
        if (current != quietSelectionHandler)
            QAccessible::installUpdateHandler(current);
    }
};

QAccessibleInterface *typedFieldFactory(const QString &, QObject *object)
{
    if (auto *edit = qobject_cast<QLineEdit *>(object))
        return new TypedFieldAccessible(edit);
    return nullptr;
}

}  // namespace

void InstallTypedFieldAccessibility()
{
    QAccessible::installFactory(typedFieldFactory);
    qApp->installEventFilter(new QuietLeaving(qApp));
}
