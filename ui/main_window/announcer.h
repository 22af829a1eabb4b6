#pragma once

#include <QList>
#include <QObject>
#include <QString>

// Tells a screen reader something that the window does not show as a change of focus or of
// a control: the read-back starting and ending, a command gone to the board, new console lines.
// Nothing changes on the screen. Qt 6.4 has no announcement call; a screen reader (Orca)
// speaks an object of the notification role as soon as it starts showing, so each
// announcement is such an object, never drawn, named by its text.
class Announcer : public QObject {
    Q_OBJECT
public:
    explicit Announcer(QObject *parent);

    void announce(const QString &text);

    // Each announcement keeps its own object (a screen reader reads the name after the event),
    // the last few of them.
    static constexpr int kKept = 8;

signals:
    void announced(const QString &text);

private:
    QList<QObject *> m_kept;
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
