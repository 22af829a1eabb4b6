// The console's rows on any bytes: the text appended whole, byte by byte, or cut at points taken
// from the input, and the same text laid out afresh, give the same text and the same rows.
//
// Input: one byte for the width (in blanks), one for the tab stops, one for the number of cut
// points N (the low 3 bits), N cut points of two bytes each, then the bytes the board sends.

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const double width = 1 + data[0] % 40;
    const int tabColumns = 1 + data[1] % 8;
    std::size_t cuts = data[2] & 7;
    std::size_t at = 3;
    std::vector<std::size_t> points;
    for (; cuts > 0 && at + 2 <= size; --cuts, at += 2)
        points.push_back(std::size_t(data[at]) | std::size_t(data[at + 1]) << 8);
    const std::string_view text(reinterpret_cast<const char *>(data + at), size - at);
    const console::Advances advances(measure, tabColumns);

    const Laid whole = feed(width, advances, {text});
    require(whole.text == text, "the store keeps the bytes as they came");

    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < text.size(); ++i)
        bytes.push_back(text.substr(i, 1));
    const Laid byByte = feed(width, advances, bytes);

    for (std::size_t &point : points)
        point = text.empty() ? 0 : point % (text.size() + 1);
    std::sort(points.begin(), points.end());
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (const std::size_t point : points) {
        pieces.push_back(text.substr(from, point - from));
        from = point;
    }
    pieces.push_back(text.substr(from));
    const Laid cut = feed(width, advances, pieces);

    // Laid out afresh, as when the pane's width changes and comes back.
    console::ConsoleRows again;
    again.setLayout(width, advances);
    again.append(text);
    again.setLayout(width + 7, advances);
    again.setLayout(width, advances);
    const Laid relaid = rowsOf(again);

    if (!same(whole, byByte) || !same(whole, cut) || !same(whole, relaid)) {
        printBytes("text", text);
        require(same(whole, byByte), "whole and byte by byte give the same rows");
        require(same(whole, cut), "whole and cut into pieces give the same rows");
        require(same(whole, relaid), "whole and laid out afresh give the same rows");
    }
    return 0;
}
