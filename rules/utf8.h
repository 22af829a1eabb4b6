#pragma once

// UTF-8 read byte by byte, as the board's bytes arrive: a code point at the front of some bytes,
// how long a sequence is, how many UTF-16 units some bytes make, and what is drawn for a code
// point that has no glyph. The console's rows and every text printed of the board (by the
// window or tarvek-cli) read their bytes through these.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace unicode {

// One code point read at the front of bytes: what it is and how many bytes it takes.
struct CodePoint {
    char32_t value;
    int length;
};

// A malformed or truncated sequence reads as U+FFFD over one byte. bytes must not be empty.
CodePoint decodeUtf8(std::string_view bytes);

// Bytes that a complete sequence starting with this lead byte takes (1 for a stray byte).
int utf8SequenceLength(unsigned char lead);

// Whether a byte continues a sequence rather than starting one.
inline bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// UTF-16 units that the bytes account for: each lead byte one, a four-byte lead two.
std::uint64_t utf16Units(std::string_view bytes);

// What is drawn for a code point: control characters have no glyph of their own, so they are
// shown as the matching symbol of the Control Pictures block (C1 controls as U+FFFD).
char32_t shownAs(char32_t c);

}  // namespace unicode
