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
    m_midLine = false;
    m_line.clear();
}

void ReadBackLine::restartAfterLine()
{
    // The line breaks' state stays: the LF of a CR already seen ends nothing new. A line end
    // still to come closes the old line; text that comes first starts the new one.
    m_lineIndex = m_midLine ? -1 : 0;
    m_line.clear();
}

void ReadBackLine::feed(std::string_view piece)
{
    // Lines after the third are still followed, for where a restart begins.
    m_breaks.scan(
        piece,
        [this](char c) {
            m_midLine = true;
            if (m_lineIndex < 0)
                m_lineIndex = 0;  // no line end came: the new text starts the first line
            if (m_lineIndex == kLineIndex && m_line.size() < kKeptLineBytes)
                m_line += c;
        },
        [this] {
            m_midLine = false;
            if (m_lineIndex < 0)
                m_lineIndex = 0;  // the end of the line that came before
            else if (m_lineIndex <= kLineIndex)
                ++m_lineIndex;
        });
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
            if (!m_current.empty())
                m_last.swap(m_current);
            m_current.clear();
        });
}

std::uint64_t ArrivalSummary::lines() const
{
    if (m_bytes == 0)
        return 0;
    return m_breaksSeen + (m_breaksSeen > 0 && m_current.empty() ? 0 : 1);
}

const std::string &ArrivalSummary::lastLine() const
{
    return m_current.empty() ? m_last : m_current;
}
