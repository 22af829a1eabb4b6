// The rules that are not about widgets, called directly: the configuration string's field
// conversion, parsing and building, the checks before settings leave the window, and the
// console's line rules. No window, no event loop.

#include "rules/config_string.h"
#include "rules/console_lines.h"
#include "rules/console_rows.h"
#include "rules/timed_lines.h"

#include <QByteArrayList>
#include <QTest>
#include <string>
#include <vector>

namespace {

// By column: call sign in 10, then 10 beacon interval, 01 beep, 0 cosRx, 0 cosLink, 3 maxTx, 0500
// tolerance, 030 cooler, 6831 password and four one-character flags 0001, 32 bytes together. The
// rows below cut and patch this text by position, so a changed width shifts what they test.
const QByteArray startUp = "N0CALL    1001003050003068310001";
// Read by the same columns: 15, 05, 1, 0, 5, 0750, 120, 4123 and the flags 1011. Its values differ
// from the start-up text in every field but cosLink, and in three of the four flags, so two
// swapped fields are likely to show.
const QByteArray board = "PY2TST    1505105075012041231011";

// The size is passed explicitly, so zero bytes inside the array stay part of the view. The view
// owns nothing: the array has to outlive it and must not change while it is in use.
std::string_view view(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

// The thirteen settings in field order, as text, for comparing whole rows at once.
QStringList fields(const configstring::BoardSettings &s)
{
    // The flags are spelled as the 1 and 0 of the configuration text, so that an expected row can
    // be written as a list of plain strings.
    const auto flag = [](bool on) { return QString(on ? "1" : "0"); };
    return {QString::fromStdString(s.callSign),
            QString::number(s.beaconInterval),
            QString::number(s.beep),
            QString::number(s.cosRx),
            QString::number(s.cosLink),
            QString::number(s.maxTx),
            QString::fromStdString(s.tolerance),
            QString::number(s.cooler),
            QString::fromStdString(s.password),
            flag(s.beepOnLink),
            flag(s.rotatingBeep),
            flag(s.repeaterDisabled),
            flag(s.beaconOn)};
}

}  // namespace

// Qt Test runs a slot once for every row that the slot of the same name ending in _data adds.
// QFETCH finds a column by its name and type, so both must match the addColumn call. A failing
// QCOMPARE or QVERIFY leaves the slot at once, and the checks after it do not run for that row.
class RulesTest : public QObject {
    Q_OBJECT
private slots:
    // Fields have a fixed width, so leading zeros and blanks are ordinary: "0500" is decimal 500,
    // not octal. Blanks are allowed in front only; "5 " is refused. The value column is a mere
    // filler where converts is false.
    void integerConversion_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<bool>("converts");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << QByteArray("0500") << true << 500;
        QTest::newRow("blank before") << QByteArray(" 5") << true << 5;
        QTest::newRow("tab before") << QByteArray("\t7") << true << 7;
        QTest::newRow("plus") << QByteArray("+7") << true << 7;
        QTest::newRow("minus") << QByteArray("-5") << true << -5;
        QTest::newRow("blank after") << QByteArray("5 ") << false << 0;
        QTest::newRow("empty") << QByteArray("") << false << 0;
        QTest::newRow("blanks only") << QByteArray("  ") << false << 0;
        QTest::newRow("lone sign") << QByteArray("-") << false << 0;
        QTest::newRow("sign then blank") << QByteArray("- 5") << false << 0;
        QTest::newRow("letter") << QByteArray("1a") << false << 0;
        QTest::newRow("hex prefix refused") << QByteArray("0x1") << false << 0;
        QTest::newRow("pascal hex refused") << QByteArray("$10") << false << 0;
    }
    void integerConversion()
    {
        QFETCH(QByteArray, field);
        QFETCH(bool, converts);
        QFETCH(int, value);
        // A value no row expects: a conversion that reports success without storing its result
        // fails the second comparison instead of passing by luck.
        int got = -12345;
        QCOMPARE(configstring::toInteger(field.toStdString(), got), converts);
        if (converts)
            QCOMPARE(got, value);
    }

    // Texts as they come from the board or a file, and the settings read from them.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("settings");  // empty: refused
        QTest::addColumn<QString>("message");
        const QString none;
        QTest::newRow("start-up") << startUp
                                  << QStringList{"N0CALL", "10",   "1", "0", "0", "3", "500",
                                                 "30",     "6831", "0", "0", "0", "1"}
                                  << none;
        QTest::newRow("board") << board << QStringList{"PY2TST", "15",   "5", "1", "0", "5", "750",
                                                       "120",    "4123", "1", "0", "1", "1"}
                               << none;
        // Parsing stops after the 32 bytes of the fields, so a line end and whatever follows it
        // change nothing.
        QTest::newRow("surplus ignored")
            << board + "\r\nmais texto" << QStringList{"PY2TST", "15",   "5", "1", "0", "5", "750",
                                                       "120",    "4123", "1", "0", "1", "1"}
            << none;
        // Only the conversion to a number is checked, not the range: 99, -1, 9, 3, 1, 9999, 123,
        // then the password 4567. The text has 29 bytes, so a single flag is left, the 8; it reads
        // as off because it is not 1, and the three absent flags read as off too.
        QTest::newRow("out of range is no error")
            << QByteArray("PY2TST    99-1931999912345678")
            << QStringList{"PY2TST", "99",   "-1", "9", "3", "1", "9999",
                           "123",    "4567", "0",  "0", "0", "0"}
            << none;
        // 24 bytes end just after the cooler field (10+2+2+1+1+1+4+3). The password and the flags
        // are text that may be absent, giving an empty password and four flags off, while an
        // absent number is an error, as the next row shows.
        QTest::newRow("24 bytes") << startUp.left(24)
                                  << QStringList{"N0CALL", "10", "1", "0", "0", "3", "500",
                                                 "30",     "",   "0", "0", "0", "0"}
                                  << none;
        // Ten bytes hold the call sign alone, so the first number, the beacon interval, is empty
        // and its empty text is what the message quotes.
        QTest::newRow("ten bytes")
            << startUp.left(10) << QStringList() << R"("" is an invalid integer)";
        // After 15 and 01 the one-character cosRx field holds just the minus sign, and the message
        // quotes that field alone, not the whole text.
        QTest::newRow("lone sign") << QByteArray("PY2XYZ    1501-03050003068310001")
                                   << QStringList() << R"("-" is an invalid integer)";
        // The zero bytes pass as a call sign; the two of the beacon interval are the first to
        // fail. The message shows them as the visible symbol U+2400, since raw zeros could not be
        // read and would end the text that what() returns.
        QTest::newRow("zeros shown") << QByteArray(32, '\0') << QStringList()
                                     << QString::fromUtf8("\"\u2400\u2400\" is an invalid integer");
    }
    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, settings);
        QFETCH(QString, message);
        try {
            const configstring::BoardSettings s = configstring::parse(view(text));
            // A row with no expected settings must throw, so getting here with an empty list is
            // the failure. The catch block checks the reverse, and in both branches loadsBack has
            // to agree with what parse did.
            QVERIFY2(!settings.isEmpty(), "accepted");
            QCOMPARE(fields(s), settings);
            QVERIFY(configstring::loadsBack(view(text)));
        } catch (const configstring::ConversionError &failure) {
            QCOMPARE(QString::fromUtf8(failure.what()), message);
            QVERIFY(settings.isEmpty());
            QVERIFY(!configstring::loadsBack(view(text)));
        }
    }

    // Built from settings, read back: the same settings, within the rules of the fields.
    void buildThenParse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("start-up") << startUp;
        QTest::newRow("board") << board;
        // The beep of -1 takes both of its columns with no room for a zero, and building has to
        // write it back as "-1".
        QTest::newRow("negative beep") << QByteArray("PY2TST    15-1105075012041231011");
    }
    void buildThenParse()
    {
        QFETCH(QByteArray, text);
        const configstring::BoardSettings s = configstring::parse(view(text));
        const std::string built = configstring::build(s);
        // Comparing the bytes first checks the padding: a beep of 1 must return as "01", a cooler
        // of 30 as "030" and the tolerance text "500" as "0500". Comparing settings alone could
        // miss two errors that cancel each other out in build and parse.
        QCOMPARE(QByteArray::fromStdString(built), text);
        QCOMPARE(fields(configstring::parse(built)), fields(s));
    }

    // What may leave the window for the board or a file, and what the user is told otherwise.
    void checksBeforeLeaving_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("told");
        QTest::newRow("fine") << QByteArray("6831") << startUp << QString();
        // The password is carried as text and not converted to a number, so four letters or digits
        // do not hinder loading.
        QTest::newRow("letters in the password load back")
            << QByteArray("12ab") << startUp << QString();
        QTest::newRow("short password") << QByteArray("683") << startUp
                                        << QString::fromUtf8("A senha DTMF deve ser de 4 números!");
        // The limit is in bytes: the Ç takes two, so 5 + 6 + 22 makes 33 although the text shows
        // 32 characters. The literal is split after \x87 because a hex escape takes in every hex
        // digit that follows, and ABCDEF are all hex digits.
        QTest::newRow("33 bytes") << QByteArray("6831")
                                  << "PY2\xC3\x87"
                                     "ABCDEF"
                + startUp.mid(10)
                                  << QString::fromUtf8(
                                         "Erro na formulação da String de "
                                         "Configuração:\nPY2ÇABCDEF1001003050003068310001");
        // The length is right at 32 bytes, but the tolerance columns hold "0-12", a sign in the
        // middle of the digits. Only trying the conversion finds this.
        QTest::newRow("tolerance that does not convert")
            << QByteArray("6831") << QByteArray("N0CALL    10010030-1203068310001")
            << QString::fromUtf8("Erro na formulação da String de Configuração:\nN0CALL    "
                                 "10010030-1203068310001");
    }
    void checksBeforeLeaving()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, config);
        QFETCH(QString, told);
        // The password is judged first, and the configuration only if the password passes, so the
        // user is told of one problem at a time. For None the refusal text has to be empty, which
        // the last two comparisons rely on.
        configstring::Refusal why = configstring::checkPassword(view(password));
        if (why == configstring::Refusal::None)
            why = configstring::checkOutgoing(view(config));
        QCOMPARE(QString::fromStdString(configstring::refusalText(why, view(config))), told);
        QCOMPARE(why == configstring::Refusal::None, told.isEmpty());
    }

    // The same pieces go through ReadBackLine and ConsoleText, which must split lines alike: CR
    // LF, a lone LF and a lone CR each count as one line end, and the console shows each as a
    // single LF.
    void lineRules_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QByteArray>("thirdLine");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QByteArray>("shown");  // the console's text
        const QByteArray c32 = board;
        QTest::newRow("CR LF") << QByteArrayList{"a\r\nb\r\n" + c32 + "\r\n"} << c32 << true
                               << "a\nb\n" + c32 + "\n";
        // The third line counts as complete as soon as it has 32 bytes; it need not wait for a
        // line end.
        QTest::newRow("LF") << QByteArrayList{"a\nb\n" + c32} << c32 << true << "a\nb\n" + c32;
        QTest::newRow("lone CR") << QByteArrayList{"a\rb\r" + c32} << c32 << true << "a\nb\n" + c32;
        // The piece ends between CR and LF, so both readers must remember the CR. If the LF were
        // taken for a line end of its own, "b" would become the third line and the console would
        // show an empty line.
        QTest::newRow("CR and LF in separate pieces")
            << QByteArrayList{"a\r", "\nb\r", "\n" + c32} << c32 << true << "a\nb\n" + c32;
        QTest::newRow("empty lines count")
            << QByteArrayList{"\r\n\r\n" + c32} << c32 << true << "\n\n" + c32;
        // One byte short: line() already returns what has arrived, but complete() stays false.
        QTest::newRow("31 bytes") << QByteArrayList{"a\nb\n" + c32.left(31)} << c32.left(31)
                                  << false << "a\nb\n" + c32.left(31);
        // 15 + 4 + 13 bytes make 32, though the two Ç bring the characters to only 30. A count of
        // characters would leave this line incomplete.
        QTest::newRow("bytes, not characters")
            << QByteArrayList{"a\nb\n" + QByteArray(15, 'x') + "\xC3\x87\xC3\x87"
                              + QByteArray(13, 'y')}
            << QByteArray(15, 'x') + "\xC3\x87\xC3\x87" + QByteArray(13, 'y') << true
            << "a\nb\n" + QByteArray(15, 'x') + "\xC3\x87\xC3\x87" + QByteArray(13, 'y');
        // By the default rule only the third line matters: a short one is not passed over in
        // favour of a good line after it.
        QTest::newRow("fourth line never read")
            << QByteArrayList{"a\nb\nshort\n" + c32} << QByteArray("short") << false
            << "a\nb\nshort\n" + c32;
    }
    void lineRules()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QByteArray, thirdLine);
        QFETCH(bool, complete);
        QFETCH(QByteArray, shown);
        ReadBackLine line;
        ConsoleText console;
        std::string text;
        for (const QByteArray &p : pieces) {
            line.feed(view(p));
            text += console.normalise(view(p));
        }
        QCOMPARE(QByteArray::fromStdString(line.line()), thirdLine);
        QCOMPARE(line.complete(), complete);
        QCOMPARE(QByteArray::fromStdString(text), shown);
    }

    // A wait after a read-back (the board's greeting after a reset) starts after the line under
    // way: its line end, late from a UART's FIFO, is not the new greeting's first line.
    void readBackAfterAnother_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QByteArray>("thirdLine");
        const QByteArray greeting = "VELMORA 1\r\nFirmware\r\nPY2NEW    1505105075012041231011\r\n";
        const QByteArray config = "PY2NEW    1505105075012041231011";
        // Left without a line end on purpose: the rows differ in how much of that end arrives
        // before the restart and how much after it.
        const QByteArray first = "VELMORA 1\r\nFirmware\r\nPY2OLD    1505105075012041231011";
        QTest::newRow("old line ended before") << first + "\r\n" << greeting << config;
        QTest::newRow("its line end late") << first << "\r\n" + greeting << config;
        QTest::newRow("its LF late") << first + "\r"
                                     << "\n" + greeting << config;
        // Here the line under way at the restart is "debug", so the late line end closes that one,
        // and counting starts at the greeting.
        QTest::newRow("the board's next line under way, ended late") << first + "\r\ndebug"
                                                                     << "\r\n" + greeting << config;
        QTest::newRow("two line ends late: the second is an empty first line")
            << first << "\r\n\r\n" + greeting << QByteArray("Firmware");
        // Without a line end in between, text that arrives after the restart on the still open
        // line starts the new first line and is not dropped with the old one.
        QTest::newRow("new greeting on the same line")
            << first << greeting << QByteArray("PY2NEW    1505105075012041231011");
    }
    void readBackAfterAnother()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(QByteArray, thirdLine);
        ReadBackLine line;
        line.feed(view(before));
        QVERIFY(line.complete());
        // Unlike a fresh reader, this one keeps in mind that a line was open or that a CR came
        // last. It also forgets the old result, so complete() has to be false before new bytes
        // come.
        line.restartAfterLine();
        QVERIFY(!line.complete());
        line.feed(view(after));
        QCOMPARE(QByteArray::fromStdString(line.line()), thirdLine);
    }

    // A network port's server may speak before the board: its text is shown but is not the
    // board's. The same pieces, read by a local port's rule and by a network port's.
    void boardLines_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QByteArray>("thirdLine");  // a local port's
        QTest::addColumn<QByteArray>("boardLine");  // a network port's
        const QByteArray c32 = board;
        const QByteArray greeting =
            "VELMORA 1 - Controladora RX TX LINK\r\nFirmware 1.0 pronto\r\n";
        // Debian's ser2net.yaml, its banner as ser2net 4 expands it.
        const QByteArray banner = "\r\nser2net port tcp,localhost,2000 device serialdev, "
                                  "/dev/ttyS0, 9600N81,local [9600N81,CLOCAL] (Debian "
                                  "GNU/Linux)\r\n\r\n";
        QTest::newRow("the board alone") << QByteArrayList{greeting + c32 + "\r\n"} << c32 << c32;
        // The banner makes three lines: empty, its text, empty. The local rule therefore settles
        // on an empty third line, while the network rule goes on until a line loads, here the
        // sixth.
        QTest::newRow("Debian's banner first")
            << QByteArrayList{banner, greeting, c32 + "\r\n"} << QByteArray() << c32;
        QTest::newRow("banner and board in one piece, configuration split")
            << QByteArrayList{banner + greeting + c32.left(20), c32.mid(20)} << QByteArray() << c32;
        QTest::newRow("the server's refusal only")
            << QByteArrayList{"Port already in use\r\n"} << QByteArray() << QByteArray();
        // 40 bytes are enough for the local rule, which looks at length alone. The network rule
        // also wants the line to load, and "xx" is no beacon interval.
        QTest::newRow("a long line that does not load, then the configuration")
            << QByteArrayList{"a\nb\n" + QByteArray(40, 'x') + "\n" + c32 + "\n"}
            << QByteArray(40, 'x') << c32;
        QTest::newRow("the configuration on the second line only")
            << QByteArrayList{"a\n" + c32 + "\n"} << QByteArray() << QByteArray();
        QTest::newRow("a longer line is taken whole")
            << QByteArrayList{greeting + c32 + "  extra\r\n"} << c32 + "  extra" << c32 + "  extra";
        // Both lines load, and they come in a single piece. The network rule must end with the
        // later one; stopping at the first would show settings the board no longer has.
        QTest::newRow("a replayed greeting, then the board's present one")
            << QByteArrayList{greeting + "OLDCALL   1505105075012041231011\r\n" + greeting + c32
                              + "\r\n"}
            << QByteArray("OLDCALL   1505105075012041231011") << c32;
        QTest::newRow("malformed beacon interval")
            << QByteArrayList{greeting + "PY2TST    XX05105075012041231011\r\n"}
            << QByteArray("PY2TST    XX05105075012041231011") << QByteArray();
        QTest::newRow("31 bytes") << QByteArrayList{greeting + c32.left(31)} << c32.left(31)
                                  << QByteArray();
    }
    void boardLines()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QByteArray, thirdLine);
        QFETCH(QByteArray, boardLine);
        ReadBackLine local;
        ReadBackLine network;
        network.restart(ReadBackLine::Rule::BoardLines);
        for (const QByteArray &p : pieces) {
            local.feed(view(p));
            network.feed(view(p));
        }
        QCOMPARE(QByteArray::fromStdString(local.line()), thirdLine);
        // The local rule is complete by length alone, so the expected answer follows from the
        // expected line: 32 bytes or more, whether or not they load.
        QCOMPARE(local.complete(), thirdLine.size() >= 32);
        QCOMPARE(network.complete(), !boardLine.isEmpty());
        // While the network reader is incomplete, the rows say nothing about what line() holds, so
        // it is compared only afterwards.
        if (network.complete())
            QCOMPARE(QByteArray::fromStdString(network.line()), boardLine);
    }

    // What arrived without a configuration line, counted as the time-out's message tells it:
    // lines as the text splits (a final line end starts no new line), the last line that held
    // anything, also when a CR and its LF arrive in separate pieces.
    void arrivalSummary_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QByteArray>("last");
        QTest::newRow("nothing") << QByteArrayList{} << 0 << QByteArray();
        QTest::newRow("a line under way") << QByteArrayList{"abc"} << 1 << QByteArray("abc");
        QTest::newRow("one finished line") << QByteArrayList{"abc\r\n"} << 1 << QByteArray("abc");
        QTest::newRow("CR and LF apart")
            << QByteArrayList{"a\r", "\nb\r", "\n"} << 2 << QByteArray("b");
        QTest::newRow("lone CR, lone LF") << QByteArrayList{"a\rb\nc"} << 3 << QByteArray("c");
        // The line count and the last line part ways here: the two empty lines are counted, giving
        // 3, but "a" stays the last line that held something.
        QTest::newRow("empty lines after the last")
            << QByteArrayList{"a\n\n\n"} << 3 << QByteArray("a");
        QTest::newRow("only a line end") << QByteArrayList{"\r\n"} << 1 << QByteArray();
        // Of a line that is too long the start is kept, unlike in TimedLines, which keeps the end.
        // The ten bytes cut off still count in bytes().
        QTest::newRow("a long line's start")
            << QByteArrayList{"x\n", QByteArray(kKeptLineBytes + 10, 'y')} << 2
            << QByteArray(kKeptLineBytes, 'y');
    }
    void arrivalSummary()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(int, lines);
        QFETCH(QByteArray, last);
        ArrivalSummary arrived;
        qsizetype bytes = 0;
        for (const QByteArray &p : pieces) {
            arrived.feed(view(p));
            bytes += p.size();
        }
        QCOMPARE(arrived.lines(), std::uint64_t(lines));
        QCOMPARE(arrived.bytes(), std::uint64_t(bytes));
        QCOMPARE(QByteArray::fromStdString(arrived.lastLine()), last);
    }

    // Each line with the time its first byte came; the oldest go past the bound, and one line
    // longer than the bound keeps its end. Piece i arrives at time i.
    void timedLines_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<int>("boundBytes");
        QTest::addColumn<int>("boundLines");
        QTest::addColumn<QStringList>("kept");  // "time text"
        QTest::addColumn<bool>("open");
        // Far more bytes than these rows send, so that only the other bound, or none, takes
        // effect.
        const int big = 1 << 20;
        // A line keeps the time of its first byte, 0, though it ends at time 1. The LF that opens
        // piece 2 belongs to the CR of piece 1 and makes no line, so "Firm" is the next one, with
        // time 2.
        QTest::newRow("a line in three pieces")
            << QByteArrayList{"VEL", "MORA\r", "\nFirm"} << big << 100
            << QStringList{"0 VELMORA", "2 Firm"} << true;
        // LF followed by CR is not a pair: the CR of piece 2 ends an empty line of its own, so
        // time 2 appears twice.
        QTest::newRow("empty lines keep their times")
            << QByteArrayList{"a\n", "\n", "\rb\n"} << big << 100
            << QStringList{"0 a", "1 ", "2 ", "2 b"} << false;
        QTest::newRow("the line bound drops the oldest")
            << QByteArrayList{"1\n", "2\n", "3\n", "4\n"} << big << 2 << QStringList{"2 3", "3 4"}
            << false;
        // A line costs its text and one byte more. aaaa and bbbb cost 5 each, 10 together and over
        // the bound of 8, so aaaa goes; bbbb and cc cost 5 + 3 = 8, which just fits.
        QTest::newRow("the byte bound drops the oldest")
            << QByteArrayList{"aaaa\n", "bbbb\n", "cc\n"} << 8 << 100
            << QStringList{"1 bbbb", "2 cc"} << false;
        // With a bound of 6 and one byte counted for the line itself, 5 bytes of text remain: the
        // last five, "bcdef". The time stays 0, that of the line's first byte, although that byte
        // is gone.
        QTest::newRow("one endless line keeps its end")
            << QByteArrayList{"0123456789", "abcdef"} << 6 << 100 << QStringList{"0 bcdef"} << true;
    }
    void timedLines()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(int, boundBytes);
        QFETCH(int, boundLines);
        QFETCH(QStringList, kept);
        QFETCH(bool, open);
        TimedLines lines;
        lines.setBound(std::uint64_t(boundBytes), std::uint64_t(boundLines));
        for (int i = 0; i < pieces.size(); ++i)
            lines.feed(view(pieces[i]), i);
        QStringList seen;
        std::uint64_t bytes = 0;
        for (const TimedLines::Line &line : lines.lines()) {
            seen << QString::number(line.msSinceEpoch) + ' ' + QString::fromStdString(line.text);
            // Counts as the store does, so the sum can be compared with bytes(): an empty line
            // costs 1 and so cannot pile up for free.
            bytes += line.text.size() + 1;
        }
        QCOMPARE(seen, kept);
        QCOMPARE(lines.lastOpen(), open);
        QCOMPARE(lines.bytes(), bytes);
        QVERIFY(lines.bytes() <= std::uint64_t(boundBytes));
        lines.clear();
        QVERIFY(lines.lines().empty());
    }

    // A board that never ends its line, or ends very many: what is kept of it stays within
    // the bound at every step, and the read-back still finds its line after the flood.
    void floodKeepsLittle()
    {
        // 65536 / 6 is rounded down to 10922 repeats, or 65532 bytes, slightly under 64 KiB. There
        // is no line end in it, so repeated pieces go on as one line.
        const QByteArray noise = QByteArray("ruido ").repeated(65536 / 6);
        const QByteArray config = "PY2TST    1505105075012041231011";
        ArrivalSummary arrived;
        ReadBackLine readBack;
        std::uint64_t sent = 0;
        // Returns the verdict for the caller to check, because QVERIFY leaves its function with a
        // plain return and cannot stand in a lambda that gives a bool.
        const auto feed = [&](const QByteArray &p) {
            sent += p.size();
            arrived.feed(view(p));
            readBack.feed(view(p));
            return arrived.keptBytes() <= 2 * kKeptLineBytes
                && readBack.line().size() <= kKeptLineBytes;
        };
        for (int i = 0; i < 1024; ++i)  // 64 MiB, one line
            QVERIFY(feed(noise));
        QVERIFY(feed("\r\nFirmware\r\n" + config + "\r\n"));
        QVERIFY(readBack.complete());
        QCOMPARE(QByteArray::fromStdString(readBack.line()), config);
        for (int i = 0; i < 256; ++i)  // a third line that never ends, then more lines
            QVERIFY(feed(i % 2 ? noise : QByteArray(65536, '\n')));
        QCOMPARE(arrived.bytes(), sent);
        // The flood, Firmware and the configuration are 3 lines. Each of the 128 even turns then
        // sends 65536 line ends, and each of those finishes one line, either an empty one or the
        // noise before it. The last turn, 255, is noise, which leaves one more line open.
        QCOMPARE(arrived.lines(), std::uint64_t(3 + 128 * 65536 + 1));
    }

    // The text store counts UTF-16 units per block of 256 KiB, so that the accessibility
    // layer's character offsets map to bytes without a scan of the whole text: the count must
    // hold past the first block, where characters straddle a block's end.
    void textStoreOffsets_data()
    {
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<int>("pieceSize");
        QTest::newRow("plain ASCII") << QByteArray("PY2ABC 1505 ") << 4096;
        QTest::newRow("two-byte letters") << QByteArray("ação é ") << 1000;
        QTest::newRow("three-byte symbols") << QByteArray("\xE2\x82\xAC\xE2\x90\x80 x") << 777;
        // Pieces of one byte split every character that is longer than a byte. The unit has 7
        // bytes and 2 * 262144 leaves a remainder of 2, so the second block ends one byte into the
        // emoji.
        QTest::newRow("emoji, two units each") << QByteArray("a\xF0\x9F\x93\xBB\xC3\xA7") << 1;
        QTest::newRow("mixed, in odd pieces")
            << QByteArray("\xF0\x9F\x8E\x99 ção\xE2\x82\xAC\n") << 65537;
    }
    void textStoreOffsets()
    {
        QFETCH(QByteArray, unit);
        QFETCH(int, pieceSize);
        const std::size_t block = console::TextStore::kBlockBytes;
        std::string text;
        // Two and a half blocks give two inner block ends and a last block that is only partly
        // filled.
        while (text.size() < 2 * block + block / 2)
            text += unit.toStdString();
        console::TextStore store;
        for (std::size_t at = 0; at < text.size(); at += std::size_t(pieceSize))
            store.append(std::string_view(text).substr(at, std::size_t(pieceSize)));
        QCOMPARE(store.size(), std::uint64_t(text.size()));
        // bytes() takes a start and an end, substr a start and a length: both mean the three bytes
        // on either side of the first block's end.
        QCOMPARE(QByteArray::fromStdString(store.bytes(block - 3, block + 3)),
                 QByteArray::fromStdString(text.substr(block - 3, 6)));

        // Counted here code point by code point, from the start of the text.
        std::vector<std::uint64_t> unitsBefore(text.size() + 1, 0);
        // Holds one entry per UTF-16 unit, the byte where its character starts. An emoji is
        // entered twice so that the index stays equal to the unit number.
        std::vector<std::uint64_t> codePointAtUnit;
        std::uint64_t units = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Where plain char is signed, bytes from 0x80 up would be negative and the test for
            // 0xF0 below would fail for every emoji.
            const auto c = static_cast<unsigned char>(text[i]);
            unitsBefore[i] = units;
            // Continuation bytes add nothing: a character is counted at its first byte. For "a"
            // and an emoji, unitsBefore runs 0, 1, 3, 3, 3, so an offset inside a character
            // already includes the whole of it.
            if ((c & 0xC0) != 0x80) {
                const int n = c >= 0xF0 ? 2 : 1;
                for (int k = 0; k < n; ++k)
                    codePointAtUnit.push_back(i);
                units += std::uint64_t(n);
            }
        }
        // The offset just past the text is valid too, and its count is the total.
        unitsBefore[text.size()] = units;
        QCOMPARE(store.utf16Size(), units);

        std::vector<std::size_t> offsets{0, text.size() - 1, text.size()};
        for (std::size_t edge = block; edge < text.size(); edge += block) {
            // Five bytes either way is more than the longest character, 4 bytes, so the offsets
            // take in both ends of a character that straddles the edge, and those inside it.
            for (std::size_t near = edge - 5; near <= edge + 5; ++near)
                offsets.push_back(near);
        }
        for (const std::size_t pos : offsets) {
            QCOMPARE(store.utf16Before(pos), unitsBefore[pos]);
            const std::uint64_t u = unitsBefore[pos];
            // An offset inside a character does not come back to itself: its count includes that
            // character, so the way back leads to the start of the next one. At the full count
            // there is no next one, and the size of the text is the answer.
            const std::uint64_t expected =
                u < codePointAtUnit.size() ? codePointAtUnit[u] : text.size();
            QCOMPARE(store.byteAtUtf16(u), expected);
        }
    }
};

// Makes a main without any application object, so a test added here cannot rely on an event loop.
// The moc file is included below because the class with Q_OBJECT is defined in this source and not
// in a header.
QTEST_APPLESS_MAIN(RulesTest)
#include "rules_test.moc"
