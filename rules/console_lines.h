#pragma once

// How the console's text is cut into lines. CR LF, LF and a lone CR each end one line, also
// when the CR and the LF arrive in separate pieces. Plain functions; no widgets here.

#include "rules/config_string.h"

#include <cstdint>
#include <string>
#include <string_view>

// How much of one line from the board is ever kept: only the start of a line can matter (the
// read-back's configuration string, the start of a line quoted in a message), and a board that
// never ends its line must not make anything grow without bound.
inline constexpr std::size_t kKeptLineBytes = 4096;

class LineBreaks {
public:
    // Calls content(byte) for every byte of a line and lineEnd() for every line break.
    template <typename Content, typename LineEnd>
    void scan(std::string_view piece, Content &&content, LineEnd &&lineEnd)
    {
        for (const char c : piece) {
            if (c == '\n' && m_afterCr) {
                m_afterCr = false;  // the LF of a CR LF split across two pieces
                continue;
            }
            m_afterCr = c == '\r';
            if (c == '\r' || c == '\n')
                lineEnd();
            else
                content(c);
        }
    }

private:
    bool m_afterCr = false;
};

// Every line break of the piece as a single '\n', ready to be shown.
class ConsoleText {
public:
    std::string normalise(std::string_view piece);

private:
    LineBreaks m_breaks;
};

// The read-back line: the line of the board's that carries its configuration string.
//
// A local port is the board's own line: opening it restarts the board, and its third line since
// the open is the configuration (ThirdLine).
//
// A network port has a server between the tool and the board, and the server may speak first:
// a banner (Debian's ser2net.yaml gives every connection one, three line ends long), a text of
// its own, or a replay of what the board said while no client was connected. Counting lines
// would then find the server's text, or an empty line of it, where the board's third line
// should be. So there the configuration is the latest line, from the connection's third on,
// whose first 32 bytes load back as a configuration string (BoardLines): the board's third
// line is at best the connection's third, server text is never a configuration (ser2net's
// banner, "Port already in use" and the like do not hold digits where the fields want them),
// and when more than one has come by the time the line is looked at, the latest greeting is the
// board's present one and the others are stale. Until one has come, nothing is taken; a
// malformed configuration therefore shows as no answer, its line quoted, rather than as a
// string that does not load.
class ReadBackLine {
public:
    static constexpr int kLineIndex = 2;
    // Bytes of the configuration string.
    static constexpr std::size_t kMinimumLength = std::size_t(configstring::kLength);
    enum class Rule { ThirdLine, BoardLines };

    void restart(Rule rule = Rule::ThirdLine);
    // Starts over after the line under way: a line end still to come closes that line and
    // starts no line of the next greeting (the configuration line's CR LF, late from a UART's
    // FIFO after the tool has already answered it). Text that comes first starts the new one.
    void restartAfterLine(Rule rule = Rule::ThirdLine);
    void feed(std::string_view piece);
    bool complete() const { return m_line.size() >= kMinimumLength; }
    const std::string &line() const { return m_line; }

private:
    void feedBoardLines(std::string_view piece);

    Rule m_rule = Rule::ThirdLine;
    LineBreaks m_breaks;
    int m_lineIndex = 0;  // -1: a line end may still close the line that came before
    bool m_midLine = false;
    std::string m_line;  // at most kKeptLineBytes
    // BoardLines: the first 32 bytes of the line under way, and whether they load back.
    std::string m_current;
    bool m_currentTaken = false;
};

// What the board sent, counted as it arrives: its bytes, its lines (as the text splits into
// lines: a final line end starts no new one) and the start of the last line that held
// anything. What is kept stays within two lines' kKeptLineBytes, whatever arrives.
class ArrivalSummary {
public:
    void feed(std::string_view piece);
    std::uint64_t bytes() const { return m_bytes; }
    std::uint64_t lines() const;
    const std::string &lastLine() const;  // at most kKeptLineBytes of it
    std::size_t keptBytes() const { return m_current.size() + m_last.size(); }

private:
    LineBreaks m_breaks;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_breaksSeen = 0;
    std::string m_current;  // the line under way
    std::string m_last;     // the last finished line that held anything
};
