#include "rules/console_lines.h"

#include "rules/config_string.h"

std::string ConsoleText::normalise(std::string_view piece)
{
    std::string out;
    out.reserve(piece.size());
    m_breaks.scan(
        piece, [&out](char c) { out += c; }, [&out] { out += '\n'; });
    return out;
}

void ReadBackLine::restart(Rule rule)
{
    m_rule = rule;
    m_breaks = LineBreaks();
    m_lineIndex = 0;
    m_midLine = false;
    m_line.clear();
    m_current.clear();
    m_currentTaken = false;
}

void ReadBackLine::restartAfterLine(Rule rule)
{
    m_rule = rule;
    // The line breaks' state stays: the LF of a CR already seen ends nothing new. A line end
    // still to come closes the old line; text that comes first starts the new one.
    m_lineIndex = m_midLine ? -1 : 0;
    m_line.clear();
    m_current.clear();
    m_currentTaken = false;
}

void ReadBackLine::feed(std::string_view piece)
{
    if (m_rule == Rule::BoardLines) {
        feedBoardLines(piece);
        return;
    }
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

void ReadBackLine::feedBoardLines(std::string_view piece)
{
    m_breaks.scan(
        piece,
        [this](char c) {
            m_midLine = true;
            if (m_lineIndex < 0)
                m_lineIndex = 0;  // no line end came: the new text starts the first line
            if (m_lineIndex < kLineIndex)
                return;
            if (m_currentTaken) {  // the rest of a taken line, as on a local port
                if (m_line.size() < kKeptLineBytes)
                    m_line += c;
                return;
            }
            if (m_current.size() >= kMinimumLength)
                return;  // judged and not taken: its rest does not matter
            // The line is judged once, on its 32nd byte.
            m_current += c;
            if (m_current.size() == kMinimumLength && configstring::loadsBack(m_current)) {
                m_currentTaken = true;
                m_line = m_current;
            }
        },
        [this] {
            m_midLine = false;
            if (m_lineIndex < kLineIndex)
                ++m_lineIndex;  // from -1: the end of the line that came before
            m_current.clear();
            m_currentTaken = false;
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
