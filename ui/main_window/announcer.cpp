/*
 * Turns a text into something a screen reader can speak, with nothing drawn. The text is wrapped
 * in an object that is kept for a while, listeners get the signal, and then an accessibility event
 * is raised on that object. To describe the object, Qt asks the installed factory for an
 * interface, which gives the text as the name and a notification as the role. The factory
 * therefore has to be installed before the first announcement.
 */
#include "ui/main_window/announcer.h"

#include <QAccessibleObject>

namespace {

class AnnouncementAccessible : public QAccessibleObject {
public:
    explicit AnnouncementAccessible(Announcement *announcement) : QAccessibleObject(announcement) {}

    Announcement *announcement() const { return static_cast<Announcement *>(object()); }

    QAccessibleInterface *parent() const override
    {
        // The interface hangs under the window's own, although the object itself is a QObject
        // child of the announcer.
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

Announcer::Announcer(QObject *parent) : QObject(parent) {}

void Announcer::announce(const QString &text)
{
    auto *announcement = new Announcement(text, parent());
    announcement->setParent(this);
    m_kept << announcement;
    // Trimmed after the append, so the newest is never the one deleted: with kKept at 8, the ninth
    // announcement removes the first.
    while (m_kept.size() > kKept)
        delete m_kept.takeFirst();
    // Comes before the activity test, so listeners get the text with no screen reader running too.
    emit announced(text);
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent shown(announcement, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
#ifdef Q_OS_WIN
    // Qt's UI Automation bridge forwards no ObjectShow; a value change with a text is raised
    // as a notification event (on older Windows, as a change of the Value property).
    QAccessibleValueChangeEvent told(announcement, text);
    QAccessible::updateAccessibility(&told);
#endif
}

void InstallAnnouncerAccessibility()
{
    QAccessible::installFactory(announcementFactory);
}
