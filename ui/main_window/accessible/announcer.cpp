#include "ui/main_window/accessible/announcer.h"

#include <QAccessibleObject>
#include <QApplication>
#include <QWidget>
#include <QWindow>
#include <utility>

namespace {

class AnnouncementAccessible : public QAccessibleObject {
public:
    explicit AnnouncementAccessible(Announcement *announcement) : QAccessibleObject(announcement) {}

    Announcement *announcement() const { return static_cast<Announcement *>(object()); }

    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(announcement()->window());
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? announcement()->text() : QString();
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = true;  // nothing is drawn
        return s;
    }
};

QAccessibleInterface *announcementFactory(const QString &, QObject *object)
{
    if (auto *announcement = qobject_cast<Announcement *>(object))
        return new AnnouncementAccessible(announcement);
    return nullptr;
}

}  // namespace

Announcement::Announcement(const QString &text, QObject *window)
    : QObject(nullptr),
      m_text(text),
      m_window(window)
{
}

Announcer::Announcer(QObject *parent) : QObject(parent)
{
    // A window that comes up or goes away changes the active window.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &Announcer::tellLater);
}

void Announcer::announceProgress(const QString &text)
{
    announce(text);
    m_progressWaiting = true;
}

void Announcer::announce(const QString &text)
{
    if (std::exchange(m_progressWaiting, false))
        m_waiting.removeLast();
    m_waiting << text;
    while (m_waiting.size() > kKept)
        m_waiting.removeFirst();
    emit announced(text);
    tellLater();
}

// From the event loop: a window that the caller opens or closes right after the announcement
// has done so by then.
void Announcer::tellLater()
{
    if (m_waiting.isEmpty() || m_tellQueued)
        return;
    m_tellQueued = true;
    QMetaObject::invokeMethod(this, &Announcer::tell, Qt::QueuedConnection);
}

bool Announcer::windowSettled() const
{
    const auto *widget = qobject_cast<const QWidget *>(parent());
    if (!widget)
        return true;
    const QWidget *window = widget->window();
    const QWidget *modal = QApplication::activeModalWidget();
    if (modal && modal != window)
        return false;
    return window->windowHandle() && QGuiApplication::focusWindow() == window->windowHandle();
}

void Announcer::tell()
{
    m_tellQueued = false;
    if (m_waiting.isEmpty() || !windowSettled())
        return;  // the next change of the active window tries again
    const QString text = m_waiting.join(QLatin1Char('\n'));
    m_waiting.clear();
    m_progressWaiting = false;
    auto *announcement = new Announcement(text, parent());
    announcement->setParent(this);
    m_kept << announcement;
    while (m_kept.size() > kKept)
        delete m_kept.takeFirst();
    emit told(text);
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent shown(announcement, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
#ifdef Q_OS_WIN
    // Qt's UI Automation bridge forwards no ObjectShow; a value change with a text is raised
    // as a notification event (on older Windows, as a change of the Value property).
    QAccessibleValueChangeEvent valueChange(announcement, text);
    QAccessible::updateAccessibility(&valueChange);
#endif
}

void InstallAnnouncerAccessibility()
{
    QAccessible::installFactory(announcementFactory);
}
