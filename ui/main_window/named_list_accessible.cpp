/*
 * Gives a choose-only combo box an accessibility object whose name is the list's own and whose
 * value is the current item. Qt asks the installed factory for a widget's object; that object
 * reads the combo box afresh at each query and keeps no copy.
 */
#include "ui/main_window/named_list_accessible.h"

#include <QAccessibleWidget>
#include <QComboBox>

namespace {

class NamedListAccessible : public QAccessibleWidget {
public:
    explicit NamedListAccessible(QComboBox *list) : QAccessibleWidget(list, QAccessible::ComboBox)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        const auto *list = static_cast<const QComboBox *>(object());
        switch (t) {
        case QAccessible::Name:
            // Read when asked: the interface may be made before the name is set.
            return list->accessibleName().isEmpty() ? list->currentText() : list->accessibleName();
        case QAccessible::Value:
            return list->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QStringList actionNames() const override
    {
        // Opening the list is offered on top of the inherited actions; doAction handles this name
        // itself and hands the others to the base.
        return QAccessibleWidget::actionNames() << showMenuAction();
    }

    void doAction(const QString &action) override
    {
        if (action == showMenuAction())
            static_cast<QComboBox *>(object())->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface *namedListFactory(const QString &, QObject *object)
{
    auto *list = qobject_cast<QComboBox *>(object);
    if (list && !list->isEditable())
        return new NamedListAccessible(list);
    // Null leaves the object to Qt's other factories.
    return nullptr;
}

}  // namespace

void InstallNamedListAccessibility()
{
    QAccessible::installFactory(namedListFactory);
}
