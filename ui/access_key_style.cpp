#include "ui/access_key_style.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QStyleOptionGroupBox>

AccessKeyStyle::AccessKeyStyle(const QString &baseKey) : QProxyStyle(baseKey) {}

int AccessKeyStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                              QStyleHintReturn *returnData) const
{
    if (hint == SH_UnderlineShortcut) {
        // A menu bar in keyboard use holds the focus; an open menu is a popup.
        const QWidget *focus = QApplication::focusWidget();
        return m_altDown || qobject_cast<const QMenuBar *>(focus)
            || qobject_cast<const QMenu *>(QApplication::activePopupWidget());
    }
    // Fusion opens a list that cannot be typed in as a menu holding every item, whatever its
    // visible count: the tool's lists scroll within their count instead, as on other desktops.
    if (hint == SH_ComboBox_Popup)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void AccessKeyStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                        QPainter *painter, const QWidget *widget) const
{
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
    if (control != CC_GroupBox || !box || !(box->subControls & SC_GroupBoxLabel)
        || box->text.isEmpty()) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    QStyleOptionGroupBox frame(*box);
    frame.subControls &= ~SC_GroupBoxLabel;
    QProxyStyle::drawComplexControl(control, &frame, painter, widget);
    // Where the layout was drawn it: 2 pixels right of the place Fusion measures for it.
    int alignment = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic;
    if (!styleHint(SH_UnderlineShortcut, option, widget))
        alignment |= Qt::TextHideMnemonic;
    const QRect place = subControlRect(CC_GroupBox, box, SC_GroupBoxLabel, widget);
    drawItemText(painter, place.translated(2, 0), alignment, box->palette,
                 box->state & State_Enabled, box->text, QPalette::WindowText);
}

void AccessKeyStyle::polish(QApplication *application)
{
    QProxyStyle::polish(application);
    application->installEventFilter(this);
}

void AccessKeyStyle::unpolish(QApplication *application)
{
    application->removeEventFilter(this);
    QProxyStyle::unpolish(application);
}

bool AccessKeyStyle::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    bool altDown = m_altDown;
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The Alt key's own event may carry the modifiers from before it, so its press or release
        // decides. Other keys correct the flag from their modifiers if an Alt event was missed.
        if (key->key() == Qt::Key_Alt || key->key() == Qt::Key_AltGr)
            altDown = type == QEvent::KeyPress;
        else
            altDown = key->modifiers() & Qt::AltModifier;
    } else if (type == QEvent::ApplicationDeactivate || type == QEvent::WindowDeactivate) {
        // After Alt+Tab the release goes to another window, and the letters would stay underlined.
        altDown = false;
    }
    if (altDown != m_altDown) {
        m_altDown = altDown;
        // Every window's menu bar and buttons show or hide their letters.
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->isVisible())
                window->update();
            for (QWidget *child : window->findChildren<QWidget *>())
                child->update();
        }
    }
    return QProxyStyle::eventFilter(watched, event);
}
