/*
 * Stateless UTF-8 reading: the lead byte alone fixes a sequence's length, and decoding then checks
 * the bytes behind it.
 */
#include "rules/utf8.h"

namespace unicode {

int utf8SequenceLength(unsigned char lead)
{
    // C0 and C1 could only begin overlong forms, so they count as stray.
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
    // The mask keeps the lead's payload bits: E2 82 AC builds up as 0x2, 0x82, 0x20AC.
    char32_t value = lead & (0x7F >> n);
    for (int i = 1; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[std::size_t(i)]);
        if (!isContinuation(c))
            return {0xFFFD, 1};
        value = (value << 6) | (c & 0x3F);
    }
    return {value, n};
}

std::uint64_t utf16Units(std::string_view bytes)
{
    std::uint64_t units = 0;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        // Each byte is judged alone, so the counts of pieces add up even where a cut splits a
        // sequence.
        units += (isContinuation(c) ? 0 : 1) + (c >= 0xF0 ? 1 : 0);
    }
    return units;
}

char32_t shownAs(char32_t c)
{
    if (c < 0x20)
        return 0x2400 + c;
    // DEL's symbol does not follow the 0x2400 + c pattern.
    if (c == 0x7F)
        return 0x2421;
    if (c >= 0x80 && c < 0xA0)
        return 0xFFFD;
    return c;
}

}  // namespace unicode
