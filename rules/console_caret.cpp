/*
 * Turns keys and mouse presses into an anchor and a caret position, both byte offsets into the
 * text behind the rows. A key goes through move, which asks target for the new offset; target
 * looks for characters and words with boundaryFrom and for places in other rows with byteInRow,
 * and select stores the result. A press or a picked word sets the unit and the span that a later
 * dragTo extends by. Where a function of the rules is empty, the code falls back to the window's
 * edges or to walking the row.
 */
#include "rules/console_caret.h"

#include "rules/utf8.h"

#include <utility>

namespace console {

namespace {

// Bounds the cost of a lookup in a very long line. A word that reaches further is cut at the
// window's edge.
constexpr std::uint64_t kWordWindow = 4096;    // bytes on each side looked at for a word
constexpr std::uint64_t kClusterWindow = 256;  // the same for one character as shown

// [from, to) widened to whole code points, as far as pos on either side.
void wholeCodePoints(const TextStore &text, std::uint64_t pos, std::uint64_t *from,
                     std::uint64_t *to)
{
    // A continuation byte at the start belongs to a character cut by the window, so it is left
    // out.
    while (*from < pos && unicode::isContinuation(static_cast<unsigned char>(text.at(*from))))
        ++*from;
    // Tests the byte just after the window: if it continues a character, that character is cut and
    // goes. With a two-byte character at 9, an end of 10 moves back to 9. The text's own end is
    // not tested, as no byte stands there.
    while (*to > pos && *to < text.size()
           && unicode::isContinuation(static_cast<unsigned char>(text.at(*to))))
        --*to;
}

}  // namespace

// The rows are held by reference and must outlive the caret.
Caret::Caret(const ConsoleRows &rows, CaretRules rules) : m_rows(rows), m_rules(std::move(rules)) {}

void Caret::select(std::uint64_t anchor, std::uint64_t position)
{
    // The goal and the drag unit stay as they are: move calls this in the middle of a run of
    // vertical moves that still needs its goal.
    m_anchor = anchor;
    m_position = position;
}

void Caret::reset()
{
    m_anchor = m_position = 0;
    m_unit = Unit::Character;
    m_goalX = -1;
}

void Caret::dropped(std::uint64_t bytes)
{
    // An offset within the dropped bytes lands on the new start instead of wrapping below zero.
    // With 100 bytes gone, 250 becomes 150 and 40 becomes 0.
    const auto shift = [bytes](std::uint64_t &pos) { pos = pos > bytes ? pos - bytes : 0; };
    shift(m_anchor);
    shift(m_position);
    // The picked span shifts too, so a drag under way still extends from the same word or line.
    shift(m_picked.start);
    shift(m_picked.end);
}

void Caret::move(CaretMove move, bool extend, int page)
{
    const bool vertical = move == CaretMove::NextRow || move == CaretMove::PreviousRow
        || move == CaretMove::NextPage || move == CaretMove::PreviousPage;
    // Measured only at the first vertical move of a run. Later ones reuse it, so passing through a
    // short row does not pull the caret left for good.
    if (vertical && m_goalX < 0)
        m_goalX = xOf(m_position);
    std::uint64_t to = target(move, page);
    // An arrow without Shift leaves a selection at its edge, as in the toolkit's text panes.
    if (!extend && hasSelection() && move == CaretMove::NextCharacter)
        to = selection().end;
    else if (!extend && hasSelection() && move == CaretMove::PreviousCharacter)
        to = selection().start;
    select(extend ? m_anchor : to, to);
    // Cleared only after a move that is not vertical, so the next vertical one measures afresh.
    if (!vertical)
        m_goalX = -1;
}

std::uint64_t Caret::target(CaretMove move, int page) const
{
    const std::uint64_t pos = m_position;
    const std::size_t row = m_rows.rowAt(pos);
    // Relies on the rows never being empty: even an empty text has one.
    const std::size_t last = m_rows.rowCount() - 1;
    const std::size_t rows = std::size_t(std::max(page, 0));
    switch (move) {
    case CaretMove::NextCharacter:
        return boundaryFrom(pos, TextUnit::Character, true);
    case CaretMove::PreviousCharacter:
        return boundaryFrom(pos, TextUnit::Character, false);
    case CaretMove::NextWord:
        return boundaryFrom(pos, TextUnit::Word, true);
    case CaretMove::PreviousWord:
        return boundaryFrom(pos, TextUnit::Word, false);
    case CaretMove::NextRow:
        return row < last ? byteInRow(row + 1, m_goalX) : pos;
    case CaretMove::PreviousRow:
        return row > 0 ? byteInRow(row - 1, m_goalX) : pos;
    case CaretMove::NextPage:
        // A page that would pass the last row goes to the text's end: from row 5 with 9 as the
        // last, a page of 10 rows does.
        return row + rows <= last ? byteInRow(row + rows, m_goalX) : m_rows.size();
    case CaretMove::PreviousPage:
        return row >= rows ? byteInRow(row - rows, m_goalX) : 0;
    case CaretMove::RowStart:
        return m_rows.rowStart(row);
    case CaretMove::RowEnd: {
        // A row cut by the wrapping ends where the next begins: the caret stays before its
        // last character, on the row it was on.
        const std::uint64_t end = m_rows.rowEnd(row);
        // Equal end and next mean that no line end was left out, so the row was wrapped. Its end
        // offset already belongs to the next row for rowAt, and the caret would show there.
        if (end == m_rows.rowNext(row) && row < last && end > m_rows.rowStart(row))
            return boundaryFrom(end, TextUnit::Character, false);
        return end;
    }
    case CaretMove::TextStart:
        return 0;
    case CaretMove::TextEnd:
        return m_rows.size();
    }
    return pos;
}

void Caret::press(std::uint64_t pos, Press how)
{
    m_goalX = -1;
    switch (how) {
    case Press::Line:
        m_unit = Unit::Line;
        m_picked = lineAt(pos);
        select(m_picked.start, m_picked.end);
        break;
    case Press::Extend:
        m_unit = Unit::Character;
        // The old anchor stays, and a drag from here goes on by characters.
        select(m_anchor, pos);
        break;
    case Press::Place:
        m_unit = Unit::Character;
        select(pos, pos);
        break;
    }
}

void Caret::pickWord(std::uint64_t pos)
{
    m_unit = Unit::Word;
    m_picked = wordAt(pos);
    select(m_picked.start, m_picked.end);
}

void Caret::dragTo(std::uint64_t pos)
{
    if (m_unit == Unit::Character) {
        select(m_anchor, pos);
        return;
    }
    const ByteSpan unit = m_unit == Unit::Word ? wordAt(pos) : lineAt(pos);
    // The anchor changes sides so that the first pick stays selected. With 10 to 15 picked,
    // dragging to a word at 20 to 25 selects from 10 to 25; dragging to one at 3 to 6 puts the
    // anchor at 15 and the caret at 3.
    if (unit.start >= m_picked.start)
        select(m_picked.start, std::max(unit.end, m_picked.end));
    else
        select(m_picked.end, unit.start);
}

ByteSpan Caret::lineAt(std::uint64_t pos) const
{
    // Rows, not bytes, are walked: a line without end can be megabytes long.
    std::size_t first = m_rows.rowAt(pos);
    // A row whose end equals the next row's start has no line end, so the line goes on across the
    // two.
    while (first > 0 && m_rows.rowEnd(first - 1) == m_rows.rowNext(first - 1))
        --first;
    std::size_t last = m_rows.rowAt(pos);
    while (last + 1 < m_rows.rowCount() && m_rows.rowEnd(last) == m_rows.rowNext(last))
        ++last;
    return {m_rows.rowStart(first), m_rows.rowNext(last)};
}

ByteSpan Caret::wordAt(std::uint64_t pos) const
{
    // Only the neighbourhood within the same line is looked at: words are short, lines may not
    // be.
    const ByteSpan line = lineAt(pos);
    const TextStore &text = m_rows.text();
    std::uint64_t from =
        std::max<std::uint64_t>(line.start, pos > kWordWindow ? pos - kWordWindow : 0);
    std::uint64_t to = std::min<std::uint64_t>(line.end, pos + kWordWindow);
    wholeCodePoints(text, pos, &from, &to);
    // The line end is no part of a word, so a pick at the end of a line does not take it in.
    if (to > from && text.at(to - 1) == '\n')
        --to;
    const std::string window = text.bytes(from, to);
    const std::size_t at = std::size_t(std::min(pos, to) - from);
    // Without a boundaries function the list is empty and the whole window counts as the word.
    const std::vector<TextBoundary> found = m_rules.boundaries
        ? m_rules.boundaries(window, TextUnit::Word)
        : std::vector<TextBoundary>();

    // The boundaries before and after at, and whether at is one.
    std::optional<std::size_t> before, after;
    bool atBoundary = false;
    for (const TextBoundary &b : found) {
        if (b.at < at)
            before = b.at;
        else if (b.at == at)
            atBoundary = true;
        else if (!after)
            after = b.at;
    }
    std::size_t start = at, end = at;
    // At the window's end the last word is picked, as nothing follows. With boundaries 0, 3, 4 and
    // 7 in "foo bar", offset 1 gives 0 to 3, offset 3 gives the blank from 3 to 4, and offset 7
    // gives 4 to 7.
    if (at >= window.size()) {
        start = before.value_or(0);
    } else {
        if (!atBoundary)
            start = before.value_or(0);
        end = after.value_or(window.size());
    }
    return {from + start, from + end};
}

// The next or previous boundary of the unit, from the text around pos; for words only where a
// word starts or a line ends, as the toolkit's word moves go.
std::uint64_t Caret::boundaryFrom(std::uint64_t pos, TextUnit unit, bool forward) const
{
    const TextStore &text = m_rows.text();
    const std::uint64_t reach = unit == TextUnit::Character ? kClusterWindow : kWordWindow;
    std::uint64_t from = pos > reach ? pos - reach : 0;
    std::uint64_t to = std::min<std::uint64_t>(text.size(), pos + reach);
    wholeCodePoints(text, pos, &from, &to);
    const std::string around = text.bytes(from, to);
    const std::size_t at = std::size_t(pos - from);
    const std::vector<TextBoundary> found =
        m_rules.boundaries ? m_rules.boundaries(around, unit) : std::vector<TextBoundary>();

    const auto stopsHere = [&](const TextBoundary &b) {
        return unit != TextUnit::Word || b.wordStart || (b.at > 0 && around[b.at - 1] == '\n');
    };
    // Used when no boundary qualifies: the move then goes to the window's edge, which near either
    // end of the text is that end.
    std::size_t stop = forward ? around.size() : 0;
    if (forward) {
        for (const TextBoundary &b : found) {
            if (b.at > at && stopsHere(b)) {
                stop = b.at;
                break;
            }
        }
    } else {
        for (auto b = found.rbegin(); b != found.rend(); ++b) {
            if (b->at < at && stopsHere(*b)) {
                stop = b->at;
                break;
            }
        }
    }
    if (stop == at)
        return pos;
    return from + stop;
}

double Caret::xOf(std::uint64_t pos) const
{
    const std::size_t row = m_rows.rowAt(pos);
    if (m_rules.shapedX) {
        if (const std::optional<double> x = m_rules.shapedX(row, pos))
            return *x;
    }
    // An offset where the walk reports no character, such as the row's end, keeps the -1 and gets
    // the right edge of the last character.
    double x = -1, rowWidth = 0;
    m_rows.walkRow(row, [&](std::uint64_t at, char32_t, double cx, double cw) {
        if (at == pos)
            x = cx;
        rowWidth = cx + cw;
    });
    return x < 0 ? rowWidth : x;
}

std::optional<std::uint64_t> Caret::shapedByteAt(std::size_t row, double x) const
{
    if (!m_rules.shapedByteAt)
        return std::nullopt;
    return m_rules.shapedByteAt(row, x);
}

std::uint64_t Caret::nearestByte(std::size_t row, double x) const
{
    // Unlike byteInRow, this may return the end of a wrapped row, which is the start of the next.
    if (const std::optional<std::uint64_t> shaped = shapedByteAt(row, x))
        return *shaped;
    return walkedByteAt(row, x);
}

std::uint64_t Caret::walkedByteAt(std::size_t row, double x) const
{
    std::uint64_t at = m_rows.rowEnd(row);
    bool found = false;
    m_rows.walkRow(row, [&](std::uint64_t pos, char32_t, double cx, double cw) {
        // The first character whose middle lies right of x wins. With characters 8 wide, x = 11
        // gives the second, whose middle is at 12, and x = 13 the third. The walk cannot be
        // stopped, so later characters are skipped by the flag.
        if (!found && x < cx + cw / 2) {
            at = pos;
            found = true;
        }
    });
    return at;
}

std::uint64_t Caret::byteInRow(std::size_t row, double x) const
{
    const std::optional<std::uint64_t> shaped = shapedByteAt(row, x);
    std::uint64_t at = shaped ? *shaped : walkedByteAt(row, x);
    // A shaped answer is taken as it is. A walked one equal to the row's end means that x lay past
    // the last character.
    const bool found = at != m_rows.rowEnd(row) || shaped.has_value();
    // As with End, a row cut by the wrapping keeps the caret before its last character.
    if (!found && at == m_rows.rowNext(row) && row + 1 < m_rows.rowCount()
        && at > m_rows.rowStart(row))
        at = boundaryFrom(at, TextUnit::Character, false);
    return at;
}

}  // namespace console
