/*
 * Finds character and word boundaries in UTF-8 text and lays out single console rows with Qt,
 * translating between the byte offsets the console counts in and the UTF-16 indexes Qt uses. A
 * ShapedRow takes its code points through add() in ascending byte order, then layOut() once; the
 * lookups rely on both. They go through m_byteOf, which holds a byte offset for every UTF-16 unit
 * of m_text and one more for the row's end.
 */
#include "ui/main_window/console/console_shaping.h"

#include <QFont>
#include <QTextBoundaryFinder>
#include <QTextOption>

#include <algorithm>

namespace console {

std::vector<TextBoundary> unicodeBoundaries(std::string_view text, TextUnit unit)
{
    const QString decoded = QString::fromUtf8(text.data(), qsizetype(text.size()));
    QTextBoundaryFinder finder(unit == TextUnit::Word ? QTextBoundaryFinder::Word
                                                      : QTextBoundaryFinder::Grapheme,
                               decoded);
    // Bytes before each index the finder gives, counted as it goes: its indexes are UTF-16's.
    qsizetype unit16 = 0;
    std::size_t bytes = 0;
    // Runs forward only, so the indexes must never decrease; the text is walked once in all. For
    // "é😀", index 1 gives 2 bytes and index 3 gives 6. The text must be valid UTF-8, or the counts
    // drift from the input's offsets.
    const auto bytesBefore = [&](qsizetype index) {
        while (unit16 < index) {
            const char16_t c = decoded.at(unit16).unicode();
            if (QChar::isHighSurrogate(c) && unit16 + 1 < decoded.size()) {
                bytes += 4;
                unit16 += 2;
            } else {
                bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
                ++unit16;
            }
        }
        return bytes;
    };
    std::vector<TextBoundary> out;
    const auto add = [&](qsizetype index) {
        out.push_back({bytesBefore(index),
                       bool(finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)});
    };
    // toNextBoundary() moves before it reports, so a boundary at 0 has to be added by hand.
    if (finder.isAtBoundary())
        add(0);
    for (qsizetype index = finder.toNextBoundary(); index >= 0; index = finder.toNextBoundary())
        add(index);
    return out;
}

bool needsShaping(char32_t c)
{
    if (c < 0x0300)
        return false;
    // Joiners, direction marks and variation selectors change how their neighbours look;
    // regional indicators pair into flags; emoji take modifiers and join into sequences.
    if ((c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)
        || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F000 && c <= 0x1FAFF)
        || (c >= 0xE0000 && c <= 0xE01EF))
        return true;
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        break;
    }
    switch (QChar::direction(c)) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
        return true;
    default:
        break;
    }
    // Scripts whose letters change shape or order around each other.
    return QChar::script(c) >= QChar::Script_Devanagari && QChar::script(c) <= QChar::Script_Khmer;
}

void ShapedRow::add(std::uint64_t byte, char32_t shown)
{
    const QString piece = QString::fromUcs4(&shown, 1);
    m_text += piece;
    // A code point above U+FFFF takes two units and both get its byte, which keeps indexes into
    // m_text and m_byteOf aligned.
    m_byteOf.insert(m_byteOf.end(), size_t(piece.size()), byte);
}

void ShapedRow::layOut(const QFont &font, double tabStop, double ascent, std::uint64_t rowEnd)
{
    // Pairs the index just past the text with the row's end, so that a click beyond the last
    // character resolves to it.
    m_byteOf.push_back(rowEnd);
    m_layout.setText(m_text);
    m_layout.setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(tabStop);
    option.setTextDirection(Qt::LeftToRight);  // a console line starts at the left
    m_layout.setTextOption(option);
    m_layout.setCacheEnabled(true);
    m_layout.beginLayout();
    QTextLine line = m_layout.createLine();
    if (line.isValid()) {
        line.setLeadingIncluded(false);
        line.setLineWidth(1e9);
        // On the same baseline as the rows that take the fast path.
        line.setPosition(QPointF(0, ascent - line.ascent()));
    }
    m_layout.endLayout();
}

int ShapedRow::indexOf(std::uint64_t byte) const
{
    // Finds the first unit at or after byte. With "a😀" stored from byte 0 the entries are 0, 1, 1,
    // 5: byte 1 gives 1, while byte 9 gives 4, one more than the text's size, so xOf() and
    // indexRange() cap the result.
    const auto at = std::lower_bound(m_byteOf.begin(), m_byteOf.end(), byte);
    return int(at - m_byteOf.begin());
}

std::uint64_t ShapedRow::byteAt(int index) const
{
    index = std::clamp(index, 0, int(m_byteOf.size()) - 1);
    return m_byteOf[size_t(index)];
}

double ShapedRow::xOf(std::uint64_t byte) const
{
    if (m_layout.lineCount() == 0)
        return 0;
    return m_layout.lineAt(0).cursorToX(std::min(indexOf(byte), int(m_text.size())));
}

std::uint64_t ShapedRow::byteAtX(double x) const
{
    if (m_layout.lineCount() == 0)
        return byteAt(0);
    return byteAt(m_layout.lineAt(0).xToCursor(x, QTextLine::CursorBetweenCharacters));
}

void ShapedRow::indexRange(std::uint64_t start, std::uint64_t end, int *from, int *to) const
{
    *from = indexOf(start);
    *to = std::min(indexOf(end), int(m_text.size()));
}

}  // namespace console
