/*
 * Splits arriving bytes into time-stamped lines and, after each piece, drops the oldest text
 * beyond the bounds.
 */
#include "rules/timed_lines.h"

void TimedLines::setBound(std::uint64_t bytes, std::uint64_t lines)
{
    // At least 2, so that cutting a lone line leaves one byte of text beside its end.
    m_boundBytes = bytes < 2 ? 2 : bytes;
    m_boundLines = lines < 1 ? 1 : lines;
    keepWithinBound();
}

void TimedLines::feed(std::string_view piece, std::int64_t now)
{
    m_breaks.scan(
        piece,
        [&](char c) {
            if (!m_open) {
                m_lines.push_back({now, {}});
                m_bytes += 1;  // its end, counted once it has begun
                m_open = true;
            }
            m_lines.back().text += c;
            ++m_bytes;
        },
        [&] {
            // No byte opened this line: it is empty, and its end gives the time.
            if (!m_open) {
                m_lines.push_back({now, {}});
                m_bytes += 1;
            }
            m_open = false;
        });
    keepWithinBound();
}

void TimedLines::clear()
{
    m_lines.clear();
    m_open = false;
    m_bytes = 0;
}

void TimedLines::keepWithinBound()
{
    // The last line stays, since feed may still be adding to it.
    while (m_lines.size() > 1 && (m_bytes > m_boundBytes || m_lines.size() > m_boundLines)) {
        m_bytes -= m_lines.front().text.size() + 1;
        m_lines.pop_front();
    }
    // One line longer than the bound keeps its end, as the console keeps the newest text.
    if (!m_lines.empty() && m_bytes > m_boundBytes) {
        std::string &text = m_lines.front().text;
        // With a bound of 10 and 12 bytes of text, m_bytes is 13: 3 go, 9 stay.
        const std::uint64_t cut = m_bytes - m_boundBytes;
        text.erase(0, std::size_t(cut));
        m_bytes -= cut;
    }
}
