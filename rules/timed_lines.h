#pragma once

// What the board sent, line by line, each line with the time its first byte arrived: the
// record that the console is saved as, and that tarvek-cli --log appends. Only the most recent
// part is kept, within a bound of bytes and of lines, as the console keeps its text.

#include "rules/console_lines.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

class TimedLines {
public:
    struct Line {
        std::int64_t msSinceEpoch = 0;  // when its first byte (or its line end) arrived
        std::string text;               // without its line end
    };

    // bytes counts each line's text and one byte for its end.
    void setBound(std::uint64_t bytes, std::uint64_t lines);
    // A piece as it came; CR LF, LF and a lone CR each end a line (one split across two
    // pieces too).
    void feed(std::string_view piece, std::int64_t now);
    void clear();

    const std::deque<Line> &lines() const { return m_lines; }
    // The last line has not ended yet.
    bool lastOpen() const { return m_open; }
    std::uint64_t bytes() const { return m_bytes; }

private:
    void keepWithinBound();

    LineBreaks m_breaks;
    std::deque<Line> m_lines;
    bool m_open = false;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_boundBytes = 64ull * 1024 * 1024;
    std::uint64_t m_boundLines = 1000000;
};
