#include "ui/main_window/accessible/named_list_accessible.h"

#include "ui/main_window/accessible/shown_text_accessible.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>

namespace {

constexpr char kAnnouncing[] = "tarvekAnnouncesItem";

// Tells a screen reader which item the list now shows, as the text that replaced the old one.
void announceItemChanges(QComboBox *list)
{
    if (list->property(kAnnouncing).toBool())
        return;
    list->setProperty(kAnnouncing, true);
    QObject::connect(list, &QComboBox::currentTextChanged, list,
                     [list, shown = list->currentText()](const QString &now) mutable {
                         const QString before = shown;
                         shown = now;
                         if (!QAccessible::isActive() || before == now)
                             return;
                         // The new item first, then the old one taken away after it: a
                         // screen reader speaks the insertion, and would call the removal of
                         // the selected item, sent first, a deleted selection.
                         QAccessibleEvent described(list, QAccessible::DescriptionChanged);
                         QAccessible::updateAccessibility(&described);
                         QAccessibleTextInsertEvent inserted(list, 0, now);
                         QAccessible::updateAccessibility(&inserted);
                         if (!before.isEmpty()) {
                             QAccessibleTextRemoveEvent removed(list, int(now.size()), before);
                             QAccessible::updateAccessibility(&removed);
                         }
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
                         // Orca 48 speaks text changes of editable text only, and the
                         // adapter's description alone would be heard: the item is told
                         // last, as an announcement (which Qt 6.4 cannot make, and Orca 43
                         // needs not: it speaks the insertion). An announcement is spoken
                         // wherever it comes from: only the list the user is on makes one.
                         if (list->hasFocus()) {
                             QAccessibleAnnouncementEvent told(list, now);
                             QAccessible::updateAccessibility(&told);
                         }
#endif
                     });
}

class NamedListAccessible : public QAccessibleWidget, public ShownTextAccessible {
public:
    explicit NamedListAccessible(QComboBox *list) : QAccessibleWidget(list, QAccessible::ComboBox)
    {
        announceItemChanges(list);
    }

    QComboBox *list() const { return static_cast<QComboBox *>(object()); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            // Read when asked: the interface may be made before the name is set.
            return list()->accessibleName().isEmpty() ? list()->currentText()
                                                      : list()->accessibleName();
        case QAccessible::Value:
            return list()->currentText();
        case QAccessible::Description: {
            // What the current item's tooltip says (a port's adapter): Qt 6.4 passes no
            // tooltip of an item to a screen reader.
            const QString tip = list()->currentData(Qt::ToolTipRole).toString();
            return tip.isEmpty() ? QAccessibleWidget::text(t) : tip;
        }
        default:
            return QAccessibleWidget::text(t);
        }
    }
    using ShownTextAccessible::text;

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = list()->view()->isVisible();
        return s;
    }

    // The items stay reachable as the children of the popup's list, as Qt's own list has them.
    int childCount() const override { return list()->view() ? 1 : 0; }
    QAccessibleInterface *child(int index) const override
    {
        if (index == 0 && list()->view())
            return QAccessible::queryAccessibleInterface(list()->view());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child->object() == list()->view() ? 0 : -1;
    }

    QString shownText() const override { return list()->currentText(); }
    QWidget *textOwner() const override { return list(); }

    // The item shows as selected text, as in a list whose item can be typed over: a screen
    // reader then speaks the text that a change brings in (Orca does so for selected text only).
    int selectionCount() const override { return shownText().isEmpty() ? 0 : 1; }
    void selection(int index, int *start, int *end) const override
    {
        *start = 0;
        *end = index == 0 ? characterCount() : 0;
    }

    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << showMenuAction();
    }

    void doAction(const QString &action) override
    {
        if (action == showMenuAction())
            list()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface *namedListFactory(const QString &, QObject *object)
{
    auto *list = qobject_cast<QComboBox *>(object);
    if (list && !list->isEditable())
        return new NamedListAccessible(list);
    return nullptr;
}

}  // namespace

void InstallNamedListAccessibility()
{
    QAccessible::installFactory(namedListFactory);
}
