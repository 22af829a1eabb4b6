/*
 * Stores console text in fixed-size blocks and wraps it into rows as bytes arrive. Stored offsets
 * are absolute, counted since the last clear, while the store's public positions count from the
 * first kept byte, so dropping the front leaves the remaining row starts valid. Appended bytes go
 * into the store first, then through feed, which makes whole code points of them, and place, which
 * decides where rows start. A new layout replays the kept text along the same path. Trimming takes
 * two steps: cutForBound proposes a position and dropBefore removes the rows before it.
 */
#include "rules/console_rows.h"

#include <cstring>

namespace console {

namespace {

using unicode::isContinuation;

// Widths are sums of fractional advances: a row that fills the width exactly must still fit.
constexpr double kSlack = 1e-6;

}  // namespace

void TextStore::append(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t in = std::size_t(m_end % kBlockBytes);
        // A block is added only when a byte is due at its start, so a text ending exactly on a
        // block boundary has no block for m_end yet.
        if (in == 0 && m_end / kBlockBytes - m_firstBlock == m_blocks.size()) {
            // Not value-initialised: untouched pages of the last block cost no memory.
            m_blocks.emplace_back(new char[kBlockBytes]);
            // Stays in step with m_blocks: the UTF-16 units that came before each block, so that
            // conversions count within one block only.
            m_blockUtf16Start.push_back(m_utf16End);
        }
        const std::size_t n = std::min(bytes.size(), kBlockBytes - in);
        std::memcpy(m_blocks.back().get() + in, bytes.data(), n);
        m_utf16End += unicode::utf16Units(bytes.substr(0, n));
        m_end += n;
        bytes.remove_prefix(n);
    }
}

void TextStore::dropFront(std::uint64_t n)
{
    m_begin += std::min(n, size());
    m_utf16Begin = unitsBeforeAbsolute(m_begin);
    // Only blocks wholly before m_begin are freed; one that is partly dropped stays, and its
    // dropped bytes still count in its unit totals.
    while (!m_blocks.empty() && (m_firstBlock + 1) * kBlockBytes <= m_begin) {
        m_blocks.pop_front();
        m_blockUtf16Start.pop_front();
        ++m_firstBlock;
    }
}

void TextStore::clear()
{
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_blockUtf16Start.clear();
    m_blockUtf16Start.shrink_to_fit();
    m_firstBlock = 0;
    m_begin = m_end = 0;
    m_utf16Begin = m_utf16End = 0;
}

std::string TextStore::bytes(std::uint64_t from, std::uint64_t to) const
{
    std::string out;
    to = std::min(to, size());
    // An empty or reversed range, or one that starts past the end, gives an empty string.
    if (from >= to)
        return out;
    out.reserve(std::size_t(to - from));
    forEachSpan(from, to, [&out](std::string_view span) { out.append(span); });
    return out;
}

std::uint64_t TextStore::unitsBeforeAbsolute(std::uint64_t abs) const
{
    // Answered from the running total because the end may lie on a boundary where no block exists.
    if (abs >= m_end)
        return m_utf16End;
    const std::size_t block = std::size_t(abs / kBlockBytes - m_firstBlock);
    return m_blockUtf16Start[block]
        + unicode::utf16Units(
               std::string_view(m_blocks[block].get(), std::size_t(abs % kBlockBytes)));
}

std::uint64_t TextStore::utf16Before(std::uint64_t pos) const
{
    return unitsBeforeAbsolute(m_begin + pos) - m_utf16Begin;
}

// Finds the block by binary search, then counts lead bytes. A unit inside a surrogate pair gives
// the start of its character: in "a😀b", units 1 and 2 both give byte 1, and unit 3 gives byte 5.
std::uint64_t TextStore::byteAtUtf16(std::uint64_t units) const
{
    if (units >= utf16Size())
        return size();
    const std::uint64_t wanted = m_utf16Begin + units;
    // The last block whose starting count is not above wanted; the next one starts beyond it, so
    // the character begins in this block.
    const auto after = std::upper_bound(m_blockUtf16Start.begin(), m_blockUtf16Start.end(), wanted);
    const std::size_t block = std::size_t(after - m_blockUtf16Start.begin()) - 1;
    std::uint64_t count = m_blockUtf16Start[block];
    // The first kept block may begin before the first kept byte: counted from the block's start
    // all the same, where its units are known.
    const std::uint64_t blockStart = (m_firstBlock + block) * kBlockBytes;
    for (std::uint64_t abs = blockStart; abs < m_end; ++abs) {
        const auto c =
            static_cast<unsigned char>(m_blocks[std::size_t(abs / kBlockBytes - m_firstBlock)]
                                               [std::size_t(abs % kBlockBytes)]);
        if (isContinuation(c))
            continue;
        // A lead byte from 0xF0 up begins a four-byte sequence, which takes two UTF-16 units.
        count += c >= 0xF0 ? 2 : 1;
        if (count > wanted)
            return abs - m_begin;
    }
    return size();
}

std::size_t TextStore::memoryBytes() const
{
    return m_blocks.size() * (kBlockBytes + sizeof(void *) + sizeof(std::uint64_t));
}

Advances::Advances(Measure measure, int tabColumns) : m_measure(std::move(measure))
{
    // Printable ASCII is measured once, up front; the tab width below needs the blank's entry
    // filled first.
    for (char32_t c = 0x20; c < 0x7F; ++c)
        m_ascii[c] = m_measure(c);
    m_tab = tabColumns * m_ascii[' '];
}

double Advances::ofOther(char32_t c) const
{
    if (!m_measure)
        return 0;
    // Each other character is measured on first use and remembered.
    const auto found = m_other.find(c);
    if (found != m_other.end())
        return found->second;
    const double w = m_measure(c);
    m_other.emplace(c, w);
    return w;
}

ConsoleRows::ConsoleRows()
{
    // There is at least one row, even for an empty text: place reads the last row start without
    // checking.
    m_rowStarts.push_back(0);
}

void ConsoleRows::setLayout(double width, const Advances &advances)
{
    m_width = width;
    m_advances = advances;
    m_rowStarts.clear();
    startRow(m_text.begin());
    m_lines = 1;
    // An unfinished sequence at the text's end is found again by the replay; keeping the old one
    // would place it twice.
    m_partial.clear();
    std::uint64_t offset = m_text.begin();
    m_text.forEachSpan(0, m_text.size(), [this, &offset](std::string_view span) {
        feed(span, offset);
        offset += span.size();
    });
}

void ConsoleRows::append(std::string_view bytes)
{
    // Taken before the store grows, as this is where the new bytes will begin.
    const std::uint64_t offset = m_text.begin() + m_text.size();
    m_text.append(bytes);
    feed(bytes, offset);
}

void ConsoleRows::clear()
{
    m_text.clear();
    m_rowStarts.clear();
    m_rowStarts.shrink_to_fit();
    startRow(0);
    m_lines = 1;
    m_partial.clear();
}

// Returns 0 while both bounds hold. Otherwise it aims about 1/64 below them, so that the next few
// bytes do not force another cut: a bound of 6400 bytes keeps at most 6300, with a step of 100.
std::uint64_t ConsoleRows::cutForBound() const
{
    const std::uint64_t size = m_text.size();
    if (size <= m_bound.bytes && m_lines <= m_bound.lines)
        return 0;
    const std::uint64_t keepBytes = m_bound.bytes - m_bound.bytes / 64;
    const std::uint64_t keepLines = std::max<std::uint64_t>(1, m_bound.lines - m_bound.lines / 64);
    const std::uint64_t step = std::max<std::uint64_t>(1, m_bound.bytes / 64);
    // Walks the rows that go, and at most a step's worth more looking for a line start.
    std::uint64_t lines = m_lines;  // kept if the cut were at the row's start
    // The first row start that fits, used if no line start turns up soon after it.
    std::uint64_t firstFitting = 0;
    bool fits = false;
    for (std::size_t row = 1; row < m_rowStarts.size(); ++row) {
        const std::uint64_t start = rowStart(row);
        const bool lineStart = m_text.at(start - 1) == '\n';
        if (lineStart)
            --lines;
        if (size - start > keepBytes || lines > keepLines)
            continue;
        if (lineStart)
            return start;
        if (!fits) {
            fits = true;
            firstFitting = start;
        } else if (start - firstFitting > step) {
            // Only a wrapped row ends the search; a line start was already returned above, even
            // one just past the step.
            break;
        }
    }
    // No line ends soon enough: the line alone is too long, and its oldest rows go.
    return fits ? firstFitting : rowStart(m_rowStarts.size() - 1);
}

// Rounds pos down to its row's start, so whole rows go and pos itself stays. The result says how
// much went, for shifting positions held elsewhere.
ConsoleRows::Dropped ConsoleRows::dropBefore(std::uint64_t pos)
{
    Dropped dropped;
    if (pos == 0)
        return dropped;
    const std::size_t rows = rowAt(pos);
    for (std::size_t row = 1; row <= rows; ++row) {
        if (m_text.at(rowStart(row) - 1) == '\n')
            --m_lines;
    }
    dropped.bytes = rowStart(rows);
    // Measured before dropFront, which moves the origin that positions and units count from.
    dropped.utf16 = m_text.utf16Before(dropped.bytes);
    dropped.rows = rows;
    m_rowStarts.erase(m_rowStarts.begin(), m_rowStarts.begin() + std::ptrdiff_t(rows));
    m_text.dropFront(dropped.bytes);
    return dropped;
}

std::uint64_t ConsoleRows::rowEnd(std::size_t row) const
{
    const std::uint64_t next = rowNext(row);
    // A '\n' opens a new row at once, so the last row never ends in one. In "ab\n", row 0 ends at
    // 2 and row 1 is empty at 3.
    if (row + 1 < m_rowStarts.size() && next > rowStart(row) && m_text.at(next - 1) == '\n')
        return next - 1;
    return next;
}

std::size_t ConsoleRows::rowAt(std::uint64_t pos) const
{
    // A position where two rows meet belongs to the later one: with starts 0 and 3, position 3 is
    // in row 1.
    const auto after =
        std::upper_bound(m_rowStarts.begin(), m_rowStarts.end(), m_text.begin() + pos);
    return std::size_t(after - m_rowStarts.begin()) - 1;
}

std::size_t ConsoleRows::memoryBytes() const
{
    return m_text.memoryBytes() + m_rowStarts.size() * sizeof(std::uint64_t);
}

// The offset is the absolute place of the first byte. A sequence cut off by the end of a piece
// waits in m_partial: E2 82 is held until AC arrives, then placed at the offset of E2.
void ConsoleRows::feed(std::string_view bytes, std::uint64_t offset)
{
    std::size_t i = 0;
    if (!m_partial.empty()) {
        const std::size_t wanted =
            std::size_t(unicode::utf8SequenceLength(static_cast<unsigned char>(m_partial[0])));
        while (m_partial.size() < wanted && i < bytes.size()
               && isContinuation(static_cast<unsigned char>(bytes[i])))
            m_partial += bytes[i++];
        if (m_partial.size() < wanted && i == bytes.size())
            return;  // still incomplete: the next arrival may finish it
        std::string_view rest(m_partial);
        std::uint64_t at = m_partialAt;
        // Reached with a finished sequence or one broken off by another byte; the latter is
        // decoded as it stands and may take several turns.
        while (!rest.empty()) {
            const unicode::CodePoint cp = unicode::decodeUtf8(rest);
            place(cp.value, at, cp.length);
            at += std::uint64_t(cp.length);
            rest.remove_prefix(std::size_t(cp.length));
        }
        m_partial.clear();
    }
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            place(lead, offset + i, 1);
            ++i;
            continue;
        }
        const std::size_t n = std::size_t(unicode::utf8SequenceLength(lead));
        if (n > 1 && bytes.size() - i < n) {
            bool continues = true;
            for (std::size_t k = i + 1; k < bytes.size(); ++k)
                continues = continues && isContinuation(static_cast<unsigned char>(bytes[k]));
            // Only a tail that could still be completed is held; a sequence already broken is
            // decoded now.
            if (continues) {
                m_partial.assign(bytes.substr(i));
                m_partialAt = offset + i;
                return;
            }
        }
        const unicode::CodePoint cp = unicode::decodeUtf8(bytes.substr(i));
        place(cp.value, offset + i, cp.length);
        i += std::size_t(cp.length);
    }
}

void ConsoleRows::place(char32_t c, std::uint64_t offset, int length)
{
    if (c == '\n') {
        ++m_lines;
        // The '\n' belongs to the row it ends.
        startRow(offset + std::uint64_t(length));
        return;
    }
    // Limits a row by bytes as well, since characters of no width would never fill it.
    if (offset - m_rowStarts.back() >= kRowBytesMax)
        startRow(offset);
    if (c == ' ' || c == '\t') {
        // Blanks hang past the edge, so the next row starts with the next word; but only one
        // row's worth, so a run of blanks cannot make a row without end.
        if (m_x >= 2 * m_width - kSlack && m_x > 0)
            startRow(offset);
        m_x += m_advances.at(c, m_x);
        m_canBreak = true;
        m_breakAt = offset + std::uint64_t(length);
        m_xAtBreak = m_x;
        return;
    }
    const double w = m_advances.of(c);
    if (m_x + w > m_width + kSlack && m_x > 0) {
        // Moves the whole word down. With width 10 and advances of 1, the 'd' of "hello world"
        // does not fit: the new row starts at byte 6 with "worl" carried as 4, and 'd' makes it 5.
        if (m_canBreak) {
            const double carried = m_x - m_xAtBreak;  // the word so far has no tab in it
            startRow(m_breakAt);
            m_x = carried;
        }
        if (m_x + w > m_width + kSlack && m_x > 0)
            startRow(offset);  // a word longer than a row breaks where the row is full
    }
    // A character wider than the row still lands here, alone in its row, because the checks for
    // m_x > 0 prevent empty rows.
    m_x += w;
}

void ConsoleRows::startRow(std::uint64_t offset)
{
    m_rowStarts.push_back(offset);
    m_x = 0;
    // Forgets the old break, which lies at or before this row's start and must not be used again.
    m_canBreak = false;
}

}  // namespace console
