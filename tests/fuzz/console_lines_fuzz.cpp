// The console's line rules on any bytes: the same bytes in one piece, byte by byte or cut at
// points taken from the input give the same console text, the same read-back line and the same
// summary of what arrived, which keeps no more than its bound.
//
// Input: one byte N (the low 3 bits), N cut points of two bytes each, then the bytes the board
// sends.

#include "tests/fuzz/fuzz_check.h"
#include "rules/console_lines.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Seen {
    std::string text;
    std::string line;
    bool complete = false;
    std::uint64_t lines = 0;
    std::string lastLine;
};

Seen feed(const std::vector<std::string_view> &pieces)
{
    ConsoleText console;
    ReadBackLine readBack;
    ArrivalSummary arrived;
    Seen seen;
    for (const std::string_view piece : pieces) {
        arrived.feed(piece);
        require(arrived.keptBytes() <= 2 * kKeptLineBytes, "the summary keeps within its bound");
        seen.text += console.normalise(piece);
        const bool wasComplete = readBack.complete();
        readBack.feed(piece);
        require(!wasComplete || readBack.complete(), "a complete read-back line stays complete");
    }
    seen.line = readBack.line();
    seen.complete = readBack.complete();
    seen.lines = arrived.lines();
    seen.lastLine = arrived.lastLine();
    return seen;
}

// The rules over the whole text at once: CR LF, LF and a lone CR each end one line.
std::string normalisedWhole(std::string_view bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        out += bytes[i] == '\r' ? '\n' : bytes[i];
    }
    return out;
}

std::string thirdLine(const std::string &text)
{
    std::size_t begin = 0;
    for (int line = 0; line < ReadBackLine::kLineIndex; ++line) {
        begin = text.find('\n', begin);
        if (begin == std::string::npos)
            return {};
        ++begin;
    }
    return text.substr(begin, text.find('\n', begin) - begin);
}

void requireSame(const Seen &whole, const Seen &cut, const char *how, std::string_view bytes)
{
    requireSameWhenCut(
        cut.text == whole.text && cut.line == whole.line && cut.complete == whole.complete
            && cut.lines == whole.lines && cut.lastLine == whole.lastLine,
        how, bytes, "pieces give the same console text and read-back line as one piece");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const CutInput input = readCutInput(data, size);
    const std::string_view bytes = input.bytes;

    const Seen whole = feed({bytes});
    const std::vector<std::string_view> pieces = cutAt(bytes, input.points);
    requireSame(whole, feed(pieces), "at the cut points", bytes);
    requireSame(whole, feed(byteByByte(bytes)), "byte by byte", bytes);

    // The rules themselves, over the whole text: the read-back line is the third line's start
    // (all of it up to where the reader stops keeping bytes).
    require(whole.text == normalisedWhole(bytes), "line breaks become single LFs");
    const std::string expected = thirdLine(whole.text);
    require(whole.line == expected
                || (whole.line.size() >= ReadBackLine::kMinimumLength
                    && expected.compare(0, whole.line.size(), whole.line) == 0),
            "the read-back line is the third line");

    // The summary over the whole text: its lines (a final line end starts no new one) and the
    // start of the last line that holds anything.
    std::uint64_t lines = 0;
    std::string last;
    for (std::size_t begin = 0; begin < whole.text.size();) {
        const std::size_t end = std::min(whole.text.find('\n', begin), whole.text.size());
        ++lines;
        if (end > begin)
            last = whole.text.substr(begin, std::min<std::size_t>(end - begin, kKeptLineBytes));
        begin = end + 1;
    }
    require(whole.lines == lines && whole.lastLine == last,
            "the summary counts as the text splits");

    // A new connection starts afresh, whatever the last one left half read.
    ReadBackLine readBack;
    readBack.feed(pieces.front());
    readBack.restart();
    readBack.feed(bytes);
    require(readBack.line() == whole.line, "restart forgets the earlier connection");
    return 0;
}
