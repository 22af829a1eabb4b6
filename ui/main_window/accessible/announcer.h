#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// Tells a screen reader something that the window does not show as a change of focus or of
// a control: the read-back starting and ending, a command gone to the board, new console lines.
// Nothing changes on the screen. Qt 6.4 has no announcement call; a screen reader (Orca)
// speaks an object of the notification role as soon as it starts showing, so each
// announcement is such an object, never drawn, named by its text.
//
// A screen reader stops what it is saying when the active window changes (Orca's "Interrupting
// presentation"): an announcement made while another window of the program is up (the port
// chooser, a box), or just before one opens or closes, would be cut before it is heard. So an
// announcement is told only from the event loop, once the announcer's window is the active
// window with no modal window over it; until then it waits, and those that waited are told
// together.
class Announcer : public QObject {
    Q_OBJECT
public:
    // parent: a widget of the window the announcements belong to.
    explicit Announcer(QObject *parent);

    void announce(const QString &text);
    // How far something stands ("ainda lendo, 5 s"): one still waiting to be told is dropped by
    // the next announcement of either kind.
    void announceProgress(const QString &text);

    // Each announcement keeps its own object (a screen reader reads the name after the event),
    // the last few of them; as many wait at most.
    static constexpr int kKept = 8;

signals:
    // Asked for, in order, at once.
    void announced(const QString &text);
    // Told to the screen reader: one or more that waited, each on a line of its own.
    void told(const QString &text);

private:
    void tellLater();
    void tell();
    bool windowSettled() const;

    QList<QObject *> m_kept;
    QStringList m_waiting;
    bool m_tellQueued = false;
    bool m_progressWaiting = false;  // the last of m_waiting is a progress
};

// One announcement, as the accessibility layer sees it.
class Announcement : public QObject {
    Q_OBJECT
public:
    Announcement(const QString &text, QObject *window);
    QString text() const { return m_text; }
    // The window it is told in, whose accessible child it stands for.
    QObject *window() const { return m_window; }

private:
    QString m_text;
    QObject *m_window;
};

// Makes Qt's accessibility layer give announcements their form; once per process.
void InstallAnnouncerAccessibility();
