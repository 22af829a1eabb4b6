// The console's rows on any bytes: the text appended whole, byte by byte, or cut at points taken
// from the input, and the same text laid out afresh, give the same text and the same rows.
// With a bound, the pieces dropped from the front as the console drops them leave the end of the
// text, within the bound, laid out as that end alone would be.
//
// Input: one byte for the width (in blanks), one for the tab stops, one for the number of cut
// points N (the low 3 bits) and the bound B (the high 5 bits; 0: none), N cut points of two
// bytes each, then the bytes the board sends.

#include "rules/console_rows.h"
#include "tests/fuzz/fuzz_check.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Widths in blanks, as a fixed-pitch face with double-width symbols would give them; a control
// picture is one more symbol.
double measure(char32_t c)
{
    if (c < 0x80)
        return 1.0;
    return c < 0x3000 ? 1.5 : 2.0;
}

struct Laid {
    std::string text;
    std::vector<std::uint64_t> rows;
};

Laid rowsOf(const console::ConsoleRows &rows)
{
    Laid laid;
    laid.text = rows.text().bytes(0, rows.size());
    for (std::size_t row = 0; row < rows.rowCount(); ++row) {
        laid.rows.push_back(rows.rowStart(row));
        require(rows.rowStart(row) <= rows.rowEnd(row), "a row ends after it starts");
        require(rows.rowEnd(row) <= rows.rowNext(row), "a row's line end comes after the row");
        if (row > 0)
            require(rows.rowStart(row - 1) < rows.rowStart(row), "rows advance");
    }
    return laid;
}

Laid feed(double width, const console::Advances &advances,
          const std::vector<std::string_view> &pieces)
{
    console::ConsoleRows rows;
    rows.setLayout(width, advances);
    for (const std::string_view piece : pieces)
        rows.append(piece);
    return rowsOf(rows);
}

bool same(const Laid &a, const Laid &b)
{
    return a.text == b.text && a.rows == b.rows;
}

std::uint64_t utf16Units(std::string_view bytes)
{
    std::uint64_t units = 0;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        units += ((u & 0xC0) == 0x80 ? 0 : 1) + (u >= 0xF0 ? 1 : 0);
    }
    return units;
}

// The pieces fed with dropping after each, as the console does; what was dropped is checked
// against the text at each step.
void feedBounded(double width, const console::Advances &advances,
                 const std::vector<std::string_view> &pieces, std::string_view text,
                 const console::HistoryBound &bound)
{
    console::ConsoleRows rows;
    rows.setLayout(width, advances);
    rows.setBound(bound);
    std::uint64_t dropped = 0, droppedUnits = 0;
    for (const std::string_view piece : pieces) {
        rows.append(piece);
        const std::uint64_t cut = rows.cutForBound();
        if (cut == 0)
            continue;
        require(cut <= rows.size() && rows.rowStart(rows.rowAt(cut)) == cut,
                "the text is cut where a row starts");
        const std::size_t rowsBefore = rows.rowCount();
        const std::uint64_t unitsBefore = rows.text().utf16Size();
        const console::ConsoleRows::Dropped gone = rows.dropBefore(cut);
        require(gone.bytes == cut && gone.rows == rowsBefore - rows.rowCount(),
                "a drop says what it took");
        require(gone.utf16 == utf16Units(text.substr(std::size_t(dropped), std::size_t(cut)))
                    && rows.text().utf16Size() == unitsBefore - gone.utf16,
                "a drop counts the UTF-16 units it took");
        dropped += gone.bytes;
        droppedUnits += gone.utf16;
    }
    const std::string_view kept = text.substr(std::size_t(dropped));
    const Laid laid = rowsOf(rows);
    require(laid.text == kept, "what is kept is the end of what came");
    require(rows.size() <= bound.bytes || rows.rowCount() == 1, "the bytes kept within the bound");
    require(rows.lineCount() <= bound.lines, "the lines kept within the bound");
    require(rows.lineCount() == std::uint64_t(std::count(kept.begin(), kept.end(), '\n')) + 1,
            "the lines are counted");
    require(rows.text().utf16Size() == utf16Units(kept), "the UTF-16 units are counted");
    require(droppedUnits == utf16Units(text.substr(0, std::size_t(dropped))),
            "the UTF-16 units dropped are counted");
    for (std::size_t row = 0; row < rows.rowCount(); ++row) {
        const std::uint64_t start = rows.rowStart(row);
        require(rows.rowAt(start) == row, "a row is found from its start");
        require(rows.text().byteAtUtf16(rows.text().utf16Before(start)) == start
                    || (kept[std::size_t(start)] & 0xC0) == 0x80,
                "a row's start maps to UTF-16 and back");
    }
    const Laid alone = feed(width, advances, {kept});
    if (!same(laid, alone)) {
        printBytes("text", text);
        printBytes("kept", kept);
        require(false, "what is kept is laid out as if it had come alone");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const double width = 1 + data[0] % 40;
    const int tabColumns = 1 + data[1] % 8;
    std::size_t cuts = data[2] & 7;
    const unsigned boundStep = data[2] >> 3;
    std::size_t at = 3;
    std::vector<std::size_t> points;
    for (; cuts > 0 && at + 2 <= size; --cuts, at += 2)
        points.push_back(std::size_t(data[at]) | std::size_t(data[at + 1]) << 8);
    const std::string_view text(reinterpret_cast<const char *>(data + at), size - at);
    const console::Advances advances(measure, tabColumns);

    const Laid whole = feed(width, advances, {text});
    require(whole.text == text, "the store keeps the bytes as they came");

    const std::vector<std::string_view> bytes = byteByByte(text);
    const Laid byByte = feed(width, advances, bytes);

    const std::vector<std::string_view> pieces = cutAt(text, points);
    const Laid cut = feed(width, advances, pieces);

    // Laid out afresh, as when the pane's width changes and comes back.
    console::ConsoleRows again;
    again.setLayout(width, advances);
    again.append(text);
    again.setLayout(width + 7, advances);
    again.setLayout(width, advances);
    const Laid relaid = rowsOf(again);

    if (boundStep > 0) {
        const console::HistoryBound bound{24u * boundStep, 1u + boundStep};
        feedBounded(width, advances, pieces, text, bound);
        feedBounded(width, advances, bytes, text, bound);
    }

    if (!same(whole, byByte) || !same(whole, cut) || !same(whole, relaid)) {
        printBytes("text", text);
        require(same(whole, byByte), "whole and byte by byte give the same rows");
        require(same(whole, cut), "whole and cut into pieces give the same rows");
        require(same(whole, relaid), "whole and laid out afresh give the same rows");
    }
    return 0;
}
