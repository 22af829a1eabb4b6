#pragma once

// The console's caret and selection: where the keys and the mouse put them, as byte offsets
// over the console's rows (ConsoleRows). Plain data and functions, no widgets. What only the
// platform knows comes in as functions (CaretRules): where characters as shown and words begin
// by Unicode's rules, and where offsets stand across a row that needs shaping.

#include "rules/console_rows.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace console {

// The caret's moves, as the keys make them.
enum class CaretMove {
    NextCharacter,
    PreviousCharacter,
    NextWord,
    PreviousWord,
    NextRow,
    PreviousRow,
    NextPage,
    PreviousPage,
    RowStart,
    RowEnd,
    TextStart,
    TextEnd
};

// A character as shown (a grapheme cluster: a letter with its marks, an emoji sequence), or a
// word.
enum class TextUnit { Character, Word };

// A place between two units of a text: its byte offset, and whether a word starts there.
struct TextBoundary {
    std::size_t at;
    bool wordStart;
};

// A piece of the text in bytes, [start, end).
struct ByteSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// What the caret asks of the platform.
struct CaretRules {
    // Every boundary between units of the kind in a text of whole UTF-8 code points, in order,
    // offsets in bytes of that text.
    std::function<std::vector<TextBoundary>(std::string_view text, TextUnit unit)> boundaries;
    // For a row that is shaped as a whole (other scripts, marks, emoji) rather than walked code
    // point by code point: where a byte offset stands across it, and the character boundary
    // nearest to x. Nothing for a row that is walked; either may be empty (no row is shaped).
    std::function<std::optional<double>(std::size_t row, std::uint64_t pos)> shapedX;
    std::function<std::optional<std::uint64_t>(std::size_t row, double x)> shapedByteAt;
};

class Caret {
public:
    Caret(const ConsoleRows &rows, CaretRules rules);

    // The selection runs from the anchor to the caret's position; they are equal when nothing
    // is selected.
    std::uint64_t anchor() const { return m_anchor; }
    std::uint64_t position() const { return m_position; }
    bool hasSelection() const { return m_anchor != m_position; }
    ByteSpan selection() const
    {
        return {std::min(m_anchor, m_position), std::max(m_anchor, m_position)};
    }

    // Puts the anchor and the caret where asked; where moves up and down aim is kept.
    void select(std::uint64_t anchor, std::uint64_t position);
    // As for an empty text.
    void reset();
    // The text's first bytes went (ConsoleRows::dropBefore): what stays keeps its place.
    void dropped(std::uint64_t bytes);

    // A key's move; extending keeps the anchor. A page is that many rows.
    void move(CaretMove move, bool extend, int page);

    // The mouse. A press at pos places the caret, or extends the selection, or (a third click)
    // picks the line; a double click picks the word; a drag extends by what the press picked,
    // the word or line first picked staying selected whichever way it goes.
    enum class Press { Place, Extend, Line };
    void press(std::uint64_t pos, Press how);
    void pickWord(std::uint64_t pos);
    void dragTo(std::uint64_t pos);

    // The word around pos, within its line; between a word and the next, the blanks.
    ByteSpan wordAt(std::uint64_t pos) const;
    // The line around pos, between line ends, with its line end.
    ByteSpan lineAt(std::uint64_t pos) const;
    // Where pos stands across its row, from the row's start.
    double xOf(std::uint64_t pos) const;
    // The character boundary nearest to x in the row; the row's end when x lies past the
    // middle of its last character.
    std::uint64_t nearestByte(std::size_t row, double x) const;

private:
    // Where the move takes the caret from where it is.
    std::uint64_t target(CaretMove move, int page) const;
    std::uint64_t boundaryFrom(std::uint64_t pos, TextUnit unit, bool forward) const;
    std::uint64_t byteInRow(std::size_t row, double x) const;
    std::optional<std::uint64_t> shapedByteAt(std::size_t row, double x) const;
    std::uint64_t walkedByteAt(std::size_t row, double x) const;

    const ConsoleRows &m_rows;
    CaretRules m_rules;
    std::uint64_t m_anchor = 0;
    std::uint64_t m_position = 0;
    double m_goalX = -1;  // where moves up and down aim, kept across short rows
    // What a drag selects by: a double click picks words, a triple click lines.
    enum class Unit { Character, Word, Line };
    Unit m_unit = Unit::Character;
    ByteSpan m_picked;  // the word or line first picked
};

}  // namespace console
