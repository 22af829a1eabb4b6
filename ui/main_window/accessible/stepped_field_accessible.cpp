#include "ui/main_window/accessible/stepped_field_accessible.h"

#include "ui/main_window/accessible/shown_text_accessible.h"
#include "ui/main_window/widgets/up_down.h"

#include <QAccessibleWidget>
#include <QLineEdit>
#include <algorithm>

namespace {

UpDown *stepperOf(QLineEdit *edit)
{
    if (!edit->parentWidget())
        return nullptr;
    for (auto *control : edit->parentWidget()->findChildren<UpDown *>(Qt::FindDirectChildrenOnly)) {
        if (control->buddy() == edit)
            return control;
    }
    return nullptr;
}

class SteppedFieldAccessible : public QAccessibleWidget,
                               public ShownTextAccessible,
                               public QAccessibleValueInterface {
public:
    SteppedFieldAccessible(QLineEdit *edit, UpDown *stepper)
        : QAccessibleWidget(edit, QAccessible::SpinBox),
          m_stepper(stepper)
    {
    }

    QLineEdit *edit() const { return static_cast<QLineEdit *>(object()); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return edit()->accessibleName();
        case QAccessible::Value:
            return edit()->text();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    using ShownTextAccessible::text;

    // The caption label above the field is in its name already ("Intervalo mins"; "Tempo MAX
    // de TX, minutos"): told as its label too, a screen reader's where-am-I said it twice.
    QList<std::pair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override
    {
        auto all = QAccessibleWidget::relations(match);
        const QString name = text(QAccessible::Name);
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [&name](const auto &relation) {
                                     const bool caption = relation.second & QAccessible::Label
                                         && !relation.first->text(QAccessible::Name).isEmpty()
                                         && name.contains(relation.first->text(QAccessible::Name));
                                     return caption;
                                 }),
                  all.end());
        return all;
    }

    // Nothing can be typed, but the value moves by the user's keys, as in any spin button: a
    // "read only" would tell the user otherwise. Orca 48 also keeps the text of a field that
    // is not editable for two seconds, and would speak the value before a quick second step
    // (Home after Page Up) instead of the new one.
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = false;
        s.editable = true;
        return s;
    }

    QString shownText() const override { return edit()->text(); }
    QWidget *textOwner() const override { return edit(); }

    QVariant currentValue() const override
    {
        bool ok = false;
        const int shown = edit()->text().trimmed().toInt(&ok);
        return ok ? QVariant(shown) : QVariant();
    }
    // The value changes only by the steps, as for the user.
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return m_stepper ? m_stepper->maximum() : 0; }
    QVariant minimumValue() const override { return m_stepper ? m_stepper->minimum() : 0; }
    QVariant minimumStepSize() const override { return 1; }

    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << QAccessibleActionInterface::increaseAction()
                                                << QAccessibleActionInterface::decreaseAction();
    }
    void doAction(const QString &action) override
    {
        if (m_stepper && action == QAccessibleActionInterface::increaseAction())
            m_stepper->stepAsked(1);
        else if (m_stepper && action == QAccessibleActionInterface::decreaseAction())
            m_stepper->stepAsked(-1);
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QPointer<UpDown> m_stepper;
};

QAccessibleInterface *steppedFieldFactory(const QString &, QObject *object)
{
    auto *edit = qobject_cast<QLineEdit *>(object);
    if (!edit)
        return nullptr;
    if (UpDown *stepper = stepperOf(edit))
        return new SteppedFieldAccessible(edit, stepper);
    return nullptr;
}

}  // namespace

void InstallSteppedFieldAccessibility()
{
    QAccessible::installFactory(steppedFieldFactory);
}

void ForgetAccessibleForm(QLineEdit *edit)
{
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(edit);
    if (made && made->role() != QAccessible::SpinBox)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}
