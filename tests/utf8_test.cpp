// The UTF-8 helpers that the console's rows and every printed text of the board share: what a
// sequence reads as, malformed ones included, how many UTF-16 units bytes make, and what is
// drawn for a control character.

#include "rules/utf8.h"

#include <QtTest>

// Runs two tables against the helpers: byte strings through decodeUtf8() and utf16Units(), and
// single code points through shownAs(). Each _data slot fills the rows for the slot named like it.
class Utf8Test : public QObject {
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void shownAs_data();
    void shownAs();
};

void Utf8Test::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<uint>("value");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("utf16Units");
    // Only the first sequence is decoded, hence length 1, while the units are counted over the
    // whole string.
    QTest::newRow("ASCII") << QByteArray("Ab") << 0x41u << 1 << 2;
    QTest::newRow("two bytes") << QByteArray("\xc3\xa7") << 0xE7u << 2 << 1;
    QTest::newRow("three bytes") << QByteArray("\xe2\x82\xac") << 0x20ACu << 3 << 1;
    QTest::newRow("four bytes, two UTF-16 units")
        << QByteArray("\xf0\x9f\x98\x80") << 0x1F600u << 4 << 2;
    // The count does not follow the decoding: this byte reads as U+FFFD but adds no unit, as
    // continuation bytes add none.
    QTest::newRow("stray continuation") << QByteArray("\x80") << 0xFFFDu << 1 << 0;
    // Malformed input gives U+FFFD with length 1, so a reader moves on by one byte and cannot
    // stall or skip a good character.
    QTest::newRow("cut short") << QByteArray("\xe2\x82") << 0xFFFDu << 1 << 1;
    QTest::newRow("lead before ASCII") << QByteArray("\xc3"
                                                     "A")
                                       << 0xFFFDu << 1 << 2;
    QTest::newRow("overlong lead") << QByteArray("\xc0\x80") << 0xFFFDu << 1 << 1;
    QTest::newRow("past U+10FFFF") << QByteArray("\xf5\x80\x80\x80") << 0xFFFDu << 1 << 2;
}

void Utf8Test::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(uint, value);
    QFETCH(int, length);
    QFETCH(int, utf16Units);
    // The view takes its length from the array, not from a closing NUL.
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    const unicode::CodePoint cp = unicode::decodeUtf8(view);
    QCOMPARE(uint(cp.value), value);
    QCOMPARE(cp.length, length);
    QCOMPARE(unicode::utf16Units(view), std::uint64_t(utf16Units));
}

void Utf8Test::shownAs_data()
{
    QTest::addColumn<uint>("codePoint");
    QTest::addColumn<uint>("shown");
    // Control codes below 0x20 move up by 0x2400, so 0x0D gives 0x240D. DEL has a picture of its
    // own at 0x2421.
    QTest::newRow("NUL") << 0x00u << 0x2400u;
    QTest::newRow("carriage return") << 0x0Du << 0x240Du;
    QTest::newRow("escape") << 0x1Bu << 0x241Bu;
    QTest::newRow("DEL") << 0x7Fu << 0x2421u;
    QTest::newRow("C1 control") << 0x85u << 0xFFFDu;
    QTest::newRow("letter") << 0x41u << 0x41u;
    QTest::newRow("blank") << 0x20u << 0x20u;
    QTest::newRow("accented letter") << 0xE7u << 0xE7u;
}

void Utf8Test::shownAs()
{
    QFETCH(uint, codePoint);
    QFETCH(uint, shown);
    QCOMPARE(uint(unicode::shownAs(char32_t(codePoint))), shown);
}

QTEST_GUILESS_MAIN(Utf8Test)
#include "utf8_test.moc"
