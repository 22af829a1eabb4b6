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
    if (m_lineIndex > kLineIndex)
        return;
    m_breaks.scan(
        piece,
        [this](char c) {
            if (m_lineIndex == kLineIndex && m_line.size() < kKeptBytes)
                m_line += c;
        },
        [this] { ++m_lineIndex; });
}
