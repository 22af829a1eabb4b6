/*
 * Gathers console text into lines and hands them to the Announcer in batches while the console has
 * the focus. heard() splits the text, counts finished lines and starts a single-shot timer; when
 * it fires, speak() empties the batch and announces it.
 */
#include "ui/main_window/console/console_speaker.h"

#include "ui/main_window/accessible/announcer.h"

#include <QWidget>

ConsoleSpeaker::ConsoleSpeaker(QWidget *console, Announcer *announcer)
    : QObject(console),
      m_console(console),
      m_announcer(announcer)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ConsoleSpeaker::speak);
}

void ConsoleSpeaker::heard(const QString &text)
{
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), from);
        const QStringView piece = QStringView(text).mid(from, (end < 0 ? text.size() : end) - from);
        // Text past the limit is dropped, but the line still ends at its '\n': with 150 units
        // held, a piece of 80 adds 50.
        if (m_partial.size() < kLongestLine)
            m_partial += piece.left(kLongestLine - m_partial.size());
        if (end < 0)
            break;
        from = end + 1;
        const QString line = m_partial.trimmed();
        m_partial.clear();
        if (!line.isEmpty())
            m_lastLine = line;
        // Lines that came while the focus was elsewhere are not told later.
        if (line.isEmpty() || !m_console->hasFocus())
            continue;
        ++m_count;
        if (m_first.size() < kWholeLines)
            m_first << line;
        m_last = line;
    }
    // A running timer is left alone, so a steady stream cannot keep postponing the speech.
    if (m_count == 0 || m_timer.isActive())
        return;
    int wait = kGatherMs;
    // At 500 ms since the last batch the wait is max(300, 1500) = 1500; after 5 s the difference
    // is negative and 300 stands.
    if (m_sinceSpoken.isValid())
        wait = qMax(wait, int(kIntervalMs - m_sinceSpoken.elapsed()));
    m_timer.start(wait);
}

QString ConsoleSpeaker::lastLine() const
{
    const QString partial = m_partial.trimmed();
    return partial.isEmpty() ? m_lastLine : partial;
}

void ConsoleSpeaker::speak()
{
    if (m_count == 0)
        return;
    QString text;
    if (m_count <= kWholeLines)
        text = m_first.join(QLatin1Char('\n'));
    else
        text = QStringLiteral("%1 linhas novas; a última: %2").arg(m_count).arg(m_last);
    m_first.clear();
    m_last.clear();
    m_count = 0;
    // If the focus left during the wait, the batch is already emptied and goes unspoken.
    if (m_console->hasFocus())
        m_announcer->announce(text);
    m_sinceSpoken.start();
}
