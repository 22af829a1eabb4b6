#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

class Announcer;
class QWidget;

// Speaks the board's new lines while the console has the focus, as a screen reader speaks a
// terminal's. A burst is not read for minutes: lines are gathered for a moment and, at most
// once per interval, a few are spoken whole and a longer burst as its count and its last line.
class ConsoleSpeaker : public QObject {
    Q_OBJECT
public:
    ConsoleSpeaker(QWidget *console, Announcer *announcer);

    // Text as the console shows it, line breaks as '\n'.
    void heard(const QString &text);
    // The board's last line, wherever the focus was (one not ended yet, else the last ended).
    QString lastLine() const;

    // Lines spoken whole; more are summarised.
    static constexpr int kWholeLines = 3;
    // A line is spoken once it is complete, after this wait for the rest of its burst.
    static constexpr int kGatherMs = 300;
    // Between two announcements at least this long.
    static constexpr int kIntervalMs = 2000;
    // What is kept of a line that has not ended yet.
    static constexpr int kLongestLine = 200;

private:
    void speak();

    QWidget *m_console;
    Announcer *m_announcer;
    QString m_partial;
    QString m_lastLine;
    QStringList m_first;  // the first lines of the burst, up to kWholeLines
    QString m_last;       // and its last one
    int m_count = 0;
    QTimer m_timer;
    QElapsedTimer m_sinceSpoken;
};
