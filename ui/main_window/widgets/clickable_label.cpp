/*
 * Turns a left release inside the label, or Enter or Space while it has the focus, into clicked().
 * A screen reader's press emits the same signal through the link object that the factory makes for
 * labels reachable by Tab, so listeners need just one connection.
 */
#include "ui/main_window/widgets/clickable_label.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>

void ClickableLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // A press dragged off the label before the release emits nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

void ClickableLabel::keyPressEvent(QKeyEvent *event)
{
    // Enter on the number pad arrives with the keypad modifier, which is thus let through; with
    // Ctrl, Shift or Alt the key goes to QLabel.
    const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
    if (plain && hasFocus()
        && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
            || event->key() == Qt::Key_Space)) {
        emit clicked();
        return;
    }
    QLabel::keyPressEvent(event);
}

namespace {

class LinkAccessible : public QAccessibleWidget {
public:
    explicit LinkAccessible(ClickableLabel *label) : QAccessibleWidget(label, QAccessible::Link) {}

    ClickableLabel *label() const { return static_cast<ClickableLabel *>(object()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return label()->accessibleName().isEmpty() ? label()->text()
                                                       : label()->accessibleName();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.linked = true;
        return s;
    }
    QStringList actionNames() const override
    {
        return QStringList(QAccessibleActionInterface::pressAction());
    }
    void doAction(const QString &action) override
    {
        if (action == QAccessibleActionInterface::pressAction())
            emit label()->clicked();
    }
};

QAccessibleInterface *clickableLabelFactory(const QString &, QObject *object)
{
    auto *label = qobject_cast<ClickableLabel *>(object);
    // The test is on the Tab bit, which Qt::StrongFocus contains too; a label without it is left
    // to Qt's other factories.
    if (label && (label->focusPolicy() & Qt::TabFocus))
        return new LinkAccessible(label);
    return nullptr;
}

}  // namespace

void InstallClickableLabelAccessibility()
{
    QAccessible::installFactory(clickableLabelFactory);
}
