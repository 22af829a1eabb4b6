/*
 * Follows arriving text through a line break scanner of each class's own, which carries a CR over
 * to the next piece, so pieces must be fed in order.
 */
#include "rules/console_lines.h"

std::string ConsoleText::normalise(std::string_view piece)
{
    std::string out;
    out.reserve(piece.size());
    m_breaks.scan(
        piece, [&out](char c) { out += c; }, [&out] { out += '\n'; });
    return out;
}

void ReadBackLine::restart()
{
    m_breaks = LineBreaks();
    m_lineIndex = 0;
    m_line.clear();
}

void ReadBackLine::feed(std::string_view piece)
{
    // Once the third line has ended, nothing more can change it.
    if (m_lineIndex > kLineIndex)
        return;
    m_breaks.scan(
        piece,
        [this](char c) {
            if (m_lineIndex == kLineIndex && m_line.size() < kKeptLineBytes)
                m_line += c;
        },
        [this] { ++m_lineIndex; });
}

void ArrivalSummary::feed(std::string_view piece)
{
    m_bytes += piece.size();
    m_breaks.scan(
        piece,
        [this](char c) {
            if (m_current.size() < kKeptLineBytes)
                m_current += c;
        },
        [this] {
            ++m_breaksSeen;
            // Blank lines leave the last line with content in place.
            if (!m_current.empty())
                m_last.swap(m_current);
            m_current.clear();
        });
}

std::uint64_t ArrivalSummary::lines() const
{
    if (m_bytes == 0)
        return 0;
    // "a\nb" gives one break plus an open line, 2; "a\n" gives 1.
    return m_breaksSeen + (m_breaksSeen > 0 && m_current.empty() ? 0 : 1);
}

const std::string &ArrivalSummary::lastLine() const
{
    return m_current.empty() ? m_last : m_current;
}
