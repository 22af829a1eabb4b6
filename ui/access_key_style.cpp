/*
 * Decides when access keys are underlined. An event filter on the whole application tracks in
 * m_altDown whether Alt is held, and a change of that flag repaints the windows. styleHint() then
 * answers from the flag and from the menu in use, and leaves other hints to the base style. The
 * filter is set in polish() and taken off in unpolish().
 */
#include "ui/access_key_style.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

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
    return QProxyStyle::styleHint(hint, option, widget, returnData);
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
