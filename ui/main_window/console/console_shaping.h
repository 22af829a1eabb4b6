#pragma once

#include "rules/console_caret.h"

#include <QString>
#include <QTextLayout>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class QFont;

// Rows of the console that the fast path (one glyph per code point at its measured place)
// would draw wrong: right-to-left scripts, letters that join, combining marks and emoji
// sequences. Such a row goes through Qt's text layout instead, for drawing, the caret and the
// mouse; every other row keeps the fast path.
namespace console {

bool needsShaping(char32_t c);

// The boundaries of characters as shown, or of words, in UTF-8 text, by Qt's Unicode rules
// (CaretRules::boundaries).
std::vector<TextBoundary> unicodeBoundaries(std::string_view text, TextUnit unit);

class ShapedRow {
public:
    // One code point of the row as stored: its byte offset and what is drawn for it.
    void add(std::uint64_t byte, char32_t shown);
    // Lays the row out in one line; tabStop is the distance between tab stops in pixels.
    void layOut(const QFont &font, double tabStop, double ascent, std::uint64_t rowEnd);

    const QTextLayout &layout() const { return m_layout; }
    // Index in the row's text of the character at byte (or the row's end).
    int indexOf(std::uint64_t byte) const;
    std::uint64_t byteAt(int index) const;
    double xOf(std::uint64_t byte) const;
    std::uint64_t byteAtX(double x) const;
    // [from, to) of the row's text that lies within the bytes [start, end).
    void indexRange(std::uint64_t start, std::uint64_t end, int *from, int *to) const;

private:
    QString m_text;
    std::vector<std::uint64_t> m_byteOf;  // per UTF-16 unit, and one more for the row's end
    QTextLayout m_layout;
};

}  // namespace console
