#pragma once

// How the console's text is cut into lines. CR LF, LF and a lone CR each end one line, also
// when the CR and the LF arrive in separate pieces. Plain functions; no widgets here.

#include <string>
#include <string_view>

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

// The read-back line: the third line that the board sent since the connection opened.
class ReadBackLine {
public:
    static constexpr int kLineIndex = 2;
    static constexpr std::size_t kMinimumLength = 32;  // bytes of the configuration string

    void restart();
    void feed(std::string_view piece);
    bool complete() const { return m_line.size() >= kMinimumLength; }
    const std::string &line() const { return m_line; }

private:
    // Only the start of the line can matter; a board that never ends its line cannot make
    // this grow without bound.
    static constexpr std::size_t kKeptBytes = 4096;

    LineBreaks m_breaks;
    int m_lineIndex = 0;
    std::string m_line;
};
