#pragma once

// The console's text and how it is cut into displayed rows. Plain data and functions, no
// widgets: the text is kept once, as UTF-8, and an arrival costs only its own bytes, however
// long the line it joins and however much text is already there. Only the most recent part is
// kept (HistoryBound); dropping the oldest costs what is dropped, never what stays.

#include "rules/utf8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace console {

// The bytes, in fixed-size blocks: growing never copies what is there nor reserves double,
// and dropping the oldest bytes frees whole blocks without moving the rest. It also counts
// UTF-16 units per block, so that character offsets (which the accessibility layer speaks) map
// to bytes without a scan of the whole text. Positions count from the first byte still kept.
class TextStore {
public:
    static constexpr std::size_t kBlockBytes = 256 * 1024;

    void append(std::string_view bytes);
    // Forgets the first n bytes; a block goes once none of its bytes is kept.
    void dropFront(std::uint64_t n);
    void clear();
    std::uint64_t size() const { return m_end - m_begin; }
    std::uint64_t utf16Size() const { return m_utf16End - m_utf16Begin; }
    // Where the first kept byte stood in everything appended since the last clear.
    std::uint64_t begin() const { return m_begin; }
    char at(std::uint64_t pos) const
    {
        const std::uint64_t abs = m_begin + pos;
        return m_blocks[std::size_t(abs / kBlockBytes - m_firstBlock)]
                       [std::size_t(abs % kBlockBytes)];
    }
    std::string bytes(std::uint64_t from, std::uint64_t to) const;
    // Calls f(std::string_view) for the stored pieces of [from, to), in order.
    template <typename F>
    void forEachSpan(std::uint64_t from, std::uint64_t to, F &&f) const
    {
        from += m_begin;
        to += m_begin;
        while (from < to) {
            const std::size_t block = std::size_t(from / kBlockBytes - m_firstBlock);
            const std::size_t in = std::size_t(from % kBlockBytes);
            const std::size_t n = std::size_t(std::min<std::uint64_t>(to - from, kBlockBytes - in));
            f(std::string_view(m_blocks[block].get() + in, n));
            from += n;
        }
    }
    std::uint64_t utf16Before(std::uint64_t pos) const;    // UTF-16 units in [0, pos)
    std::uint64_t byteAtUtf16(std::uint64_t units) const;  // rounds down to a code point
    std::size_t memoryBytes() const;

private:
    std::uint64_t unitsBeforeAbsolute(std::uint64_t abs) const;

    // Below, positions and units count from the last clear, kept or not.
    std::deque<std::unique_ptr<char[]>> m_blocks;
    std::deque<std::uint64_t> m_blockUtf16Start;  // UTF-16 units before each block
    std::uint64_t m_firstBlock = 0;               // m_blocks[0]'s number
    std::uint64_t m_begin = 0;
    std::uint64_t m_end = 0;
    std::uint64_t m_utf16Begin = 0;
    std::uint64_t m_utf16End = 0;
};

// How much of what arrived the console keeps: the most recent bytes and lines, whichever bound
// is reached first. Past it the oldest whole lines go, a 64th of the bound at a time, so that
// a drop is rare and the kept text stays between 63/64 of the bound and the bound.
//
// 64 MiB is 19 hours of a board talking without pause at 9600 baud, and months of one that
// reports a line now and then; it holds at most about 85 MiB of memory (text and rows). The
// lines' bound holds where lines are short: each displayed row costs 8 bytes of its own, so a
// board sending empty lines would otherwise take eight times its bytes.
struct HistoryBound {
    std::uint64_t bytes = 64ull * 1024 * 1024;
    std::uint64_t lines = 1000000;
};

// Widths of code points, from a measuring function that is asked once per code point.
class Advances {
public:
    using Measure = std::function<double(char32_t)>;

    Advances() = default;
    // tabColumns: a tab moves to the next multiple of this many widths of a blank.
    Advances(Measure measure, int tabColumns);
    // Printable ASCII is measured at once; everything else (controls too, drawn as symbols
    // that may need another font) when first met.
    double of(char32_t c) const
    {
        if (c >= 0x20 && c < 0x7F)
            return m_ascii[c];
        return ofOther(c);
    }
    // Width of c when it starts at x from the start of its row (a tab depends on where it is).
    double at(char32_t c, double x) const
    {
        if (c != '\t')
            return of(c);
        if (m_tab <= 0)
            return 0;
        const double next = (std::floor(x / m_tab) + 1) * m_tab;
        return next - x;
    }

private:
    double ofOther(char32_t c) const;

    Measure m_measure;
    std::array<double, 128> m_ascii{};
    double m_tab = 0;
    mutable std::unordered_map<char32_t, double> m_other;
};

// The text and its rows. A row is one displayed line: a line of the text, or the part of one
// that fits the width when word wrap cuts it (at a blank, or inside a word longer than a row).
class ConsoleRows {
public:
    ConsoleRows();

    // Lays everything out afresh; only needed when the width or the font changes.
    void setLayout(double width, const Advances &advances);
    void append(std::string_view bytes);  // UTF-8
    void clear();

    // Appending does not drop anything by itself, so that whoever shows the text can tell what
    // goes (the accessibility layer names the removed text): cutForBound says where the text
    // should start to be within the bound again (0: it is), dropBefore drops up to there.
    void setBound(const HistoryBound &bound) { m_bound = bound; }
    const HistoryBound &bound() const { return m_bound; }
    // The start of the first whole line that leaves the text within the bound with a 64th of
    // it to spare; when a single line is longer than that, the start of a row within it.
    std::uint64_t cutForBound() const;
    struct Dropped {
        std::uint64_t bytes = 0;
        std::uint64_t utf16 = 0;  // UTF-16 units, as the accessibility layer counts
        std::size_t rows = 0;
    };
    // pos must be a row start (what cutForBound gives).
    Dropped dropBefore(std::uint64_t pos);
    // Lines as the text holds them, between line ends (at least one, maybe empty).
    std::uint64_t lineCount() const { return m_lines; }

    const TextStore &text() const { return m_text; }
    std::uint64_t size() const { return m_text.size(); }
    std::size_t rowCount() const { return m_rowStarts.size(); }
    std::uint64_t rowStart(std::size_t row) const { return m_rowStarts[row] - m_text.begin(); }
    // End of what the row shows: its line end, if it has one, is not part of it.
    std::uint64_t rowEnd(std::size_t row) const;
    // Where the next row starts (past the line end), or the end of the text for the last row.
    std::uint64_t rowNext(std::size_t row) const
    {
        return row + 1 < m_rowStarts.size() ? rowStart(row + 1) : m_text.size();
    }
    std::size_t rowAt(std::uint64_t pos) const;
    std::string rowBytes(std::size_t row) const { return m_text.bytes(rowStart(row), rowEnd(row)); }
    double width() const { return m_width; }
    const Advances &advances() const { return m_advances; }
    std::size_t memoryBytes() const;

    // Calls f(offset, codePoint, x, advance) for each code point shown in the row, x from the
    // row's start: painting and hit-testing walk the row the same way the wrapping did.
    template <typename F>
    void walkRow(std::size_t row, F &&f) const
    {
        const std::string bytes = rowBytes(row);
        const std::uint64_t base = rowStart(row);
        double x = 0;
        std::string_view rest(bytes);
        while (!rest.empty()) {
            const unicode::CodePoint cp = unicode::decodeUtf8(rest);
            const double w = m_advances.at(cp.value, x);
            f(base + (bytes.size() - rest.size()), cp.value, x, w);
            x += w;
            rest.remove_prefix(std::size_t(cp.length));
        }
    }

private:
    void feed(std::string_view bytes, std::uint64_t offset);
    void place(char32_t c, std::uint64_t offset, int length);
    void startRow(std::uint64_t offset);

    // A row never holds more bytes than this, whatever their widths: characters of no width
    // (combining marks alone) cannot make a row, and what a paint decodes, without end.
    static constexpr std::uint64_t kRowBytesMax = 4096;

    TextStore m_text;
    std::deque<std::uint64_t> m_rowStarts;  // counted as TextStore::begin() is
    std::uint64_t m_lines = 1;
    HistoryBound m_bound;
    Advances m_advances;
    double m_width = 0;

    // Where the wrapping of the last row stands, so that an arrival scans only its own bytes.
    double m_x = 0;               // width used in the last row
    bool m_canBreak = false;      // a blank in the last row allows a break after it
    std::uint64_t m_breakAt = 0;  // the row would start there
    double m_xAtBreak = 0;        // width used up to that point
    std::string m_partial;        // a code point split between two arrivals
    std::uint64_t m_partialAt = 0;
};

}  // namespace console
