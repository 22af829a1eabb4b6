// The console's caret and selection without a window: the keys' moves and the mouse's picks
// over rows of one-cell characters, with Unicode's boundaries as the console gets them.

#include "rules/console_caret.h"
#include "rules/console_rows.h"
#include "ui/main_window/console/console_shaping.h"

#include <QTest>

#include <memory>

namespace {

using console::Caret;
using console::CaretMove;

// Rows of `columns` cells, every code point one cell wide, tabs every 8 cells.
std::unique_ptr<console::ConsoleRows> cellRows(const QString &text, int columns)
{
    auto rows = std::make_unique<console::ConsoleRows>();
    rows->setLayout(columns, console::Advances([](char32_t) { return 1.0; }, 8));
    const QByteArray utf8 = text.toUtf8();
    rows->append(std::string_view(utf8.constData(), size_t(utf8.size())));
    return rows;
}

Caret caretOver(const console::ConsoleRows &rows)
{
    return Caret(rows, {console::unicodeBoundaries, {}, {}});
}

// A key as the view binds it: the move, with Shift extending.
struct Key {
    CaretMove move;
    bool extend;
};
Key key(const QString &name)
{
    const bool shift = name.startsWith("Shift+");
    const QString bare = shift ? name.mid(6) : name;
    static const QHash<QString, CaretMove> moves{
        {"Right", CaretMove::NextCharacter}, {"Left", CaretMove::PreviousCharacter},
        {"Ctrl+Right", CaretMove::NextWord}, {"Ctrl+Left", CaretMove::PreviousWord},
        {"Down", CaretMove::NextRow},        {"Up", CaretMove::PreviousRow},
        {"PgDown", CaretMove::NextPage},     {"PgUp", CaretMove::PreviousPage},
        {"Home", CaretMove::RowStart},       {"End", CaretMove::RowEnd},
        {"Ctrl+Home", CaretMove::TextStart}, {"Ctrl+End", CaretMove::TextEnd},
    };
    if (!moves.contains(bare))
        qFatal("no such key: %s", qPrintable(name));
    return {moves.value(bare), shift};
}

}  // namespace

class ConsoleCaretTest : public QObject {
    Q_OBJECT
private slots:
    // Each row: a text in rows of `columns` cells, the caret placed at `from`, keys pressed in
    // turn (a page is three rows), and where the anchor and the caret end, in bytes.
    void keys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("from");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("position");

        const QString twoLines = "abcdef\nab\nabcdef";
        const QString tenLines = "0\n1\n2\n3\n4\n5\n6\n7\n8\n9";
        // Bytes: a, e, a combining acute (2), b.
        QTest::newRow("right steps over a letter with its mark")
            << QString("ae\u0301b") << 20 << 1 << QStringList{"Right"} << 4 << 4;
        QTest::newRow("left steps back over it")
            << QString("ae\u0301b") << 20 << 4 << QStringList{"Left"} << 1 << 1;
        // Bytes: x, a thumb (4), a skin tone (4), y.
        QTest::newRow("left steps over an emoji with its modifier")
            << QString("x\U0001F44D\U0001F3FDy") << 20 << 9 << QStringList{"Left"} << 1 << 1;
        QTest::newRow("right at the end stays")
            << QString("abc") << 20 << 3 << QStringList{"Right"} << 3 << 3;
        QTest::newRow("left at the start stays")
            << QString("abc") << 20 << 0 << QStringList{"Left"} << 0 << 0;
        QTest::newRow("a word move stops where a word starts")
            << QString("abc  def ghi") << 20 << 0 << QStringList{"Ctrl+Right"} << 5 << 5;
        QTest::newRow("a word move stops at a line end")
            << QString("abc\n  def") << 20 << 0 << QStringList{"Ctrl+Right"} << 4 << 4;
        QTest::newRow("a word move back goes to the word's start")
            << QString("abc def") << 20 << 6 << QStringList{"Ctrl+Left"} << 4 << 4;
        QTest::newRow("the last word move ends at the text's end")
            << QString("abc def") << 20 << 4 << QStringList{"Ctrl+Right"} << 7 << 7;
        QTest::newRow("down and down keep the column across a short row")
            << twoLines << 20 << 4 << QStringList{"Down", "Down"} << 14 << 14;
        QTest::newRow("down on the short row goes to its end")
            << twoLines << 20 << 4 << QStringList{"Down"} << 9 << 9;
        QTest::newRow("a sideways move forgets the column")
            << twoLines << 20 << 4 << QStringList{"Down", "Left", "Down"} << 11 << 11;
        QTest::newRow("down on the last row stays")
            << twoLines << 20 << 12 << QStringList{"Down"} << 12 << 12;
        QTest::newRow("up on the first row stays")
            << twoLines << 20 << 2 << QStringList{"Up"} << 2 << 2;
        // Rows "abcd", "efgh" (its line end), "abcd": from the end, up to the line end, then
        // onto a row cut by the wrapping, where the caret stays before its last character.
        QTest::newRow("up onto a wrapped row stays on it")
            << QString("abcdefgh\nabcd") << 4 << 13 << QStringList{"Up", "Up"} << 3 << 3;
        QTest::newRow("end of a wrapped row stays before its last character")
            << QString("abcdefgh") << 4 << 1 << QStringList{"End"} << 3 << 3;
        QTest::newRow("end of the last row is the text's end")
            << QString("abcdefgh") << 4 << 5 << QStringList{"End"} << 8 << 8;
        QTest::newRow("end of a line stops before its line end")
            << QString("abc\ndef") << 20 << 0 << QStringList{"End"} << 3 << 3;
        QTest::newRow("home goes to the row's start")
            << QString("abcdefgh") << 4 << 6 << QStringList{"Home"} << 4 << 4;
        QTest::newRow("page down moves a page of rows")
            << tenLines << 20 << 0 << QStringList{"PgDown"} << 6 << 6;
        QTest::newRow("page down past the last row goes to the end")
            << tenLines << 20 << 14 << QStringList{"PgDown"} << 19 << 19;
        QTest::newRow("page up past the first row goes to the start")
            << tenLines << 20 << 5 << QStringList{"PgUp"} << 0 << 0;
        QTest::newRow("page up moves a page of rows")
            << tenLines << 20 << 9 << QStringList{"PgUp"} << 3 << 3;
        QTest::newRow("ctrl+home and ctrl+end")
            << tenLines << 20 << 5 << QStringList{"Ctrl+End"} << 19 << 19;
        QTest::newRow("ctrl+home") << tenLines << 20 << 5 << QStringList{"Ctrl+Home"} << 0 << 0;
        QTest::newRow("shift extends from the anchor")
            << QString("abcdef") << 20 << 1 << QStringList{"Shift+Right", "Shift+Right"} << 1 << 3;
        QTest::newRow("shift extends back past the anchor")
            << QString("abcdef") << 20 << 2 << QStringList{"Shift+Right", "Shift+Ctrl+Left"} << 2
            << 0;
        QTest::newRow("right without shift leaves a selection at its end")
            << QString("abcdef") << 20 << 4 << QStringList{"Shift+Left", "Shift+Left", "Right"} << 4
            << 4;
        QTest::newRow("left without shift leaves a selection at its start")
            << QString("abcdef") << 20 << 1 << QStringList{"Shift+Right", "Shift+Right", "Left"}
            << 1 << 1;
        QTest::newRow("down without shift drops the selection")
            << twoLines << 20 << 1 << QStringList{"Shift+Right", "Down"} << 9 << 9;
        QTest::newRow("shift+down selects down to the column")
            << twoLines << 20 << 4 << QStringList{"Shift+Down", "Shift+Down"} << 4 << 14;
    }
    void keys()
    {
        QFETCH(QString, text);
        QFETCH(int, columns);
        QFETCH(int, from);
        QFETCH(QStringList, keys);
        QFETCH(int, anchor);
        QFETCH(int, position);
        const auto rows = cellRows(text, columns);
        Caret caret = caretOver(*rows);
        caret.select(std::uint64_t(from), std::uint64_t(from));
        for (const QString &name : keys) {
            const Key k = key(name);
            caret.move(k.move, k.extend, 3);
        }
        QCOMPARE(int(caret.anchor()), anchor);
        QCOMPARE(int(caret.position()), position);
        QCOMPARE(caret.hasSelection(), anchor != position);
    }

    // The mouse: what a press, a double click (a word) or a third click (a line) picks, and
    // what a drag to `to` then selects, as anchor and caret.
    void picks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("how");  // place, extend (from 1), word, line
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("to");
        QTest::addColumn<QList<int>>("picked");   // anchor, caret
        QTest::addColumn<QList<int>>("dragged");  // anchor, caret

        const QString words = "one two three";
        QTest::newRow("a press places the caret, a drag selects from there")
            << words << 20 << "place" << 5 << 2 << QList<int>{5, 5} << QList<int>{5, 2};
        QTest::newRow("shift and a press extend from the anchor")
            << words << 20 << "extend" << 6 << 9 << QList<int>{1, 6} << QList<int>{1, 9};
        QTest::newRow("a double click picks the word, a drag on whole words")
            << words << 20 << "word" << 5 << 10 << QList<int>{4, 7} << QList<int>{4, 13};
        QTest::newRow("a drag back keeps the word first picked")
            << words << 20 << "word" << 5 << 1 << QList<int>{4, 7} << QList<int>{7, 0};
        QTest::newRow("a double click between words picks the blanks")
            << QString("one  two") << 20 << "word" << 4 << 4 << QList<int>{3, 5}
            << QList<int>{3, 5};
        QTest::newRow("a double click at a line's end picks its last word")
            << QString("one two\nx") << 20 << "word" << 7 << 7 << QList<int>{4, 7}
            << QList<int>{4, 7};
        // Rows "abcd", "efgh" with its line end, "xy".
        QTest::newRow("a third click picks the whole line with its end, wrapped or not")
            << QString("abcdefgh\nxy") << 4 << "line" << 5 << 10 << QList<int>{0, 9}
            << QList<int>{0, 11};
        QTest::newRow("a line dragged back keeps the line first picked")
            << QString("ab\ncd\nef") << 20 << "line" << 7 << 1 << QList<int>{6, 8}
            << QList<int>{8, 0};
    }
    void picks()
    {
        QFETCH(QString, text);
        QFETCH(int, columns);
        QFETCH(QString, how);
        QFETCH(int, at);
        QFETCH(int, to);
        QFETCH(QList<int>, picked);
        QFETCH(QList<int>, dragged);
        const auto rows = cellRows(text, columns);
        Caret caret = caretOver(*rows);
        caret.select(1, 1);
        if (how == "word") {
            caret.press(std::uint64_t(at), Caret::Press::Place);  // a double click's first press
            caret.pickWord(std::uint64_t(at));
        } else {
            caret.press(std::uint64_t(at),
                        how == "line"         ? Caret::Press::Line
                            : how == "extend" ? Caret::Press::Extend
                                              : Caret::Press::Place);
        }
        QCOMPARE((QList<int>{int(caret.anchor()), int(caret.position())}), picked);
        caret.dragTo(std::uint64_t(to));
        QCOMPARE((QList<int>{int(caret.anchor()), int(caret.position())}), dragged);
    }

    // Where the mouse lands in a row ("cde", bytes 3 to 6): the nearer side of the character
    // under it; and back, where that byte stands across the row.
    void nearestByte_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<int>("byte");
        QTest::newRow("left half of a character") << 1.4 << 4;
        QTest::newRow("right half of a character") << 1.6 << 5;
        QTest::newRow("before the row") << -3.0 << 3;
        QTest::newRow("past the row's end") << 9.0 << 6;
    }
    void nearestByte()
    {
        QFETCH(double, x);
        QFETCH(int, byte);
        const auto rows = cellRows("ab\ncde\nf", 20);
        const Caret caret = caretOver(*rows);
        QCOMPARE(int(caret.nearestByte(1, x)), byte);
        QCOMPARE(caret.xOf(std::uint64_t(byte)), double(byte - 3));
    }

    // A row that is shaped as a whole answers for itself; the others are walked.
    void shapedRowsAnswerForThemselves()
    {
        const auto rows = cellRows("ab\ncd", 20);
        Caret caret(*rows,
                    {console::unicodeBoundaries,
                     [](std::size_t row, std::uint64_t) -> std::optional<double> {
                         if (row == 1)
                             return 42.0;
                         return std::nullopt;
                     },
                     [](std::size_t row, double) -> std::optional<std::uint64_t> {
                         if (row == 1)
                             return 4;
                         return std::nullopt;
                     }});
        QCOMPARE(caret.xOf(1), 1.0);
        QCOMPARE(caret.xOf(3), 42.0);
        QCOMPARE(int(caret.nearestByte(0, 0.2)), 0);
        QCOMPARE(int(caret.nearestByte(1, 0.2)), 4);
        caret.select(1, 1);
        caret.move(CaretMove::NextRow, false, 3);
        QCOMPARE(int(caret.position()), 4);
    }

    // The oldest text goes: the caret, the selection and the word first picked keep their
    // places in what stays; what went takes them to the start.
    void droppingKeepsPlaces()
    {
        auto rows = cellRows("one two\nthree four\n", 40);
        Caret caret = caretOver(*rows);
        caret.press(15, Caret::Press::Place);
        caret.pickWord(15);  // "four"
        QCOMPARE(int(caret.anchor()), 14);
        QCOMPARE(int(caret.position()), 18);
        rows->dropBefore(8);
        caret.dropped(8);
        QCOMPARE(int(caret.anchor()), 6);
        QCOMPARE(int(caret.position()), 10);
        caret.dragTo(9);  // the word first picked moved with the text
        QCOMPARE(int(caret.anchor()), 6);
        QCOMPARE(int(caret.position()), 10);
        caret.dragTo(0);
        QCOMPARE(int(caret.anchor()), 10);
        QCOMPARE(int(caret.position()), 0);
        rows->dropBefore(rows->size());
        caret.dropped(11);
        QCOMPARE(int(caret.anchor()), 0);
        QCOMPARE(int(caret.position()), 0);
    }
};

QTEST_GUILESS_MAIN(ConsoleCaretTest)
#include "console_caret_test.moc"
