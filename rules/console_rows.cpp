#include "rules/console_rows.h"

#include <cstring>

namespace console {

namespace {

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// UTF-16 units that the bytes account for: each lead byte one, a four-byte lead two.
std::uint64_t utf16Units(const char *bytes, std::size_t n)
{
    std::uint64_t units = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        units += (isContinuation(c) ? 0 : 1) + (c >= 0xF0 ? 1 : 0);
    }
    return units;
}

// Widths are sums of fractional advances: a row that fills the width exactly must still fit.
constexpr double kSlack = 1e-6;

}  // namespace

int utf8SequenceLength(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

CodePoint decodeUtf8(std::string_view bytes)
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80)
        return {lead, 1};
    const int n = utf8SequenceLength(lead);
    if (n == 1 || bytes.size() < std::size_t(n))
        return {0xFFFD, 1};
    char32_t value = lead & (0x7F >> n);
    for (int i = 1; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[std::size_t(i)]);
        if (!isContinuation(c))
            return {0xFFFD, 1};
        value = (value << 6) | (c & 0x3F);
    }
    return {value, n};
}

char32_t shownAs(char32_t c)
{
    if (c < 0x20)
        return 0x2400 + c;
    if (c == 0x7F)
        return 0x2421;
    if (c >= 0x80 && c < 0xA0)
        return 0xFFFD;
    return c;
}

void TextStore::append(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t in = std::size_t(m_size % kBlockBytes);
        if (in == 0 && m_size / kBlockBytes == m_blocks.size()) {
            // Not value-initialised: untouched pages of the last block cost no memory.
            m_blocks.emplace_back(new char[kBlockBytes]);
            m_blockUtf16Start.push_back(m_utf16Size);
        }
        const std::size_t n = std::min(bytes.size(), kBlockBytes - in);
        std::memcpy(m_blocks.back().get() + in, bytes.data(), n);
        m_utf16Size += utf16Units(bytes.data(), n);
        m_size += n;
        bytes.remove_prefix(n);
    }
}

void TextStore::clear()
{
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_blockUtf16Start.clear();
    m_blockUtf16Start.shrink_to_fit();
    m_size = 0;
    m_utf16Size = 0;
}

std::string TextStore::bytes(std::uint64_t from, std::uint64_t to) const
{
    std::string out;
    to = std::min(to, m_size);
    if (from >= to)
        return out;
    out.reserve(std::size_t(to - from));
    forEachSpan(from, to, [&out](std::string_view span) { out.append(span); });
    return out;
}

std::uint64_t TextStore::utf16Before(std::uint64_t pos) const
{
    if (pos >= m_size)
        return m_utf16Size;
    const std::size_t block = std::size_t(pos / kBlockBytes);
    return m_blockUtf16Start[block]
        + utf16Units(m_blocks[block].get(), std::size_t(pos % kBlockBytes));
}

std::uint64_t TextStore::byteAtUtf16(std::uint64_t units) const
{
    if (units >= m_utf16Size)
        return m_size;
    const auto after = std::upper_bound(m_blockUtf16Start.begin(), m_blockUtf16Start.end(), units);
    const std::size_t block = std::size_t(after - m_blockUtf16Start.begin()) - 1;
    std::uint64_t count = m_blockUtf16Start[block];
    for (std::uint64_t pos = std::uint64_t(block) * kBlockBytes; pos < m_size; ++pos) {
        const auto c = static_cast<unsigned char>(at(pos));
        if (isContinuation(c))
            continue;
        count += c >= 0xF0 ? 2 : 1;
        if (count > units)
            return pos;
    }
    return m_size;
}

std::size_t TextStore::memoryBytes() const
{
    return m_blocks.size() * (kBlockBytes + sizeof(void *) + sizeof(std::uint64_t));
}

Advances::Advances(Measure measure, int tabColumns) : m_measure(std::move(measure))
{
    for (char32_t c = 0; c < 128; ++c)
        m_ascii[c] = m_measure(c);
    m_tab = tabColumns * m_ascii[' '];
}

double Advances::ofOther(char32_t c) const
{
    if (!m_measure)
        return 0;
    const auto found = m_other.find(c);
    if (found != m_other.end())
        return found->second;
    const double w = m_measure(c);
    m_other.emplace(c, w);
    return w;
}

ConsoleRows::ConsoleRows()
{
    m_rowStarts.push_back(0);
}

void ConsoleRows::setLayout(double width, const Advances &advances)
{
    m_width = width;
    m_advances = advances;
    m_rowStarts.clear();
    startRow(0);
    m_partial.clear();
    std::uint64_t offset = 0;
    m_text.forEachSpan(0, m_text.size(), [this, &offset](std::string_view span) {
        feed(span, offset);
        offset += span.size();
    });
}

void ConsoleRows::append(std::string_view utf8)
{
    const std::uint64_t offset = m_text.size();
    m_text.append(utf8);
    feed(utf8, offset);
}

void ConsoleRows::clear()
{
    m_text.clear();
    m_rowStarts.clear();
    m_rowStarts.shrink_to_fit();
    startRow(0);
    m_partial.clear();
}

std::uint64_t ConsoleRows::rowEnd(std::size_t row) const
{
    const std::uint64_t next = rowNext(row);
    if (row + 1 < m_rowStarts.size() && next > rowStart(row) && m_text.at(next - 1) == '\n')
        return next - 1;
    return next;
}

std::size_t ConsoleRows::rowAt(std::uint64_t pos) const
{
    const auto after = std::upper_bound(m_rowStarts.begin(), m_rowStarts.end(), pos);
    return std::size_t(after - m_rowStarts.begin()) - 1;
}

std::size_t ConsoleRows::memoryBytes() const
{
    return m_text.memoryBytes() + m_rowStarts.size() * sizeof(std::uint64_t);
}

void ConsoleRows::feed(std::string_view bytes, std::uint64_t offset)
{
    std::size_t i = 0;
    if (!m_partial.empty()) {
        const std::size_t wanted =
            std::size_t(utf8SequenceLength(static_cast<unsigned char>(m_partial[0])));
        while (m_partial.size() < wanted && i < bytes.size()
               && isContinuation(static_cast<unsigned char>(bytes[i])))
            m_partial += bytes[i++];
        if (m_partial.size() < wanted && i == bytes.size())
            return;  // still incomplete: the next arrival may finish it
        std::string_view rest(m_partial);
        std::uint64_t at = m_partialAt;
        while (!rest.empty()) {
            const CodePoint cp = decodeUtf8(rest);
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
        const std::size_t n = std::size_t(utf8SequenceLength(lead));
        if (n > 1 && bytes.size() - i < n) {
            bool continues = true;
            for (std::size_t k = i + 1; k < bytes.size(); ++k)
                continues = continues && isContinuation(static_cast<unsigned char>(bytes[k]));
            if (continues) {
                m_partial.assign(bytes.substr(i));
                m_partialAt = offset + i;
                return;
            }
        }
        const CodePoint cp = decodeUtf8(bytes.substr(i));
        place(cp.value, offset + i, cp.length);
        i += std::size_t(cp.length);
    }
}

void ConsoleRows::place(char32_t c, std::uint64_t offset, int length)
{
    if (c == '\n') {
        startRow(offset + std::uint64_t(length));
        return;
    }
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
        if (m_canBreak) {
            const double carried = m_x - m_xAtBreak;  // the word so far has no tab in it
            startRow(m_breakAt);
            m_x = carried;
        }
        if (m_x + w > m_width + kSlack && m_x > 0)
            startRow(offset);  // a word longer than a row breaks where the row is full
    }
    m_x += w;
}

void ConsoleRows::startRow(std::uint64_t offset)
{
    m_rowStarts.push_back(offset);
    m_x = 0;
    m_canBreak = false;
}

}  // namespace console
