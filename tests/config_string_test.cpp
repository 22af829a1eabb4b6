// The configuration string: built from the window's controls and applied back to them.

#include "ui/main_window/config_controls.h"
#include "rules/config_string.h"
#include "support/window.h"
#include "ui/application.h"
#include "ui/main_window/main_window.h"

#include <QTest>

namespace {

// 32 bytes, cut by position: call sign padded to ten, interval 10, beep 01, the two COR digits 0
// and 0, TX time 3, tolerance 0500, cooler 030, password 6831, then one digit for each of the four
// boxes. The rows below change one or more of these fields, so a change of layout touches nearly
// all the expected strings.
const QByteArray startUp = "N0CALL    1001003050003068310001";

}  // namespace

// Checks both directions between window and string. The data-driven tests take their rows from the
// function of the same name ending in _data, and each row meets a newly made window, so a value
// that a row does not set is still the start-up one.
class ConfigStringTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every data row as well as every plain test. The rows where a bad
    // value is ignored, and the comparison with startUp after a refusal, depend on that fresh
    // state.
    void init() { CreateWindows(); }
    // Runs after a failed row too, so a QCOMPARE that returns early does not leave its window to
    // the next row.
    void cleanup() { DestroyWindows(); }

    void startUpString()
    {
        // Nothing is set first: the string comes from the controls just as CreateWindows left
        // them.
        const QByteArray built = BuildConfigString();
        QCOMPARE(built, startUp);
    }

    // Edits as the user (or a loaded file) may leave them, and the string they give.
    void buildFromControls_data()
    {
        QTest::addColumn<QString>("callSign");
        QTest::addColumn<QString>("tolerance");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("flags");  // beepnolink, beepRotativo, desabilitado, chkBeacon
        // Bytes rather than QString, because a call sign outside ASCII takes more bytes than
        // characters.
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("start-up") << "N0CALL"
                                  << "500"
                                  << "6831"
                                  << "0001" << startUp;
        // Upper case is applied on the way into the string only; the test also checks that the
        // edit still reads n0call.
        QTest::newRow("lower case call sign") << "n0call"
                                              << "500"
                                              << "6831"
                                              << "0001" << startUp;
        // The ten columns of the call sign stay as blanks, so the interval still begins at byte
        // 10.
        QTest::newRow("empty call sign")
            << ""
            << "500"
            << "6831"
            << "0001" << QByteArray("          1001003050003068310001");
        // The width of ten counts characters, not bytes: Ç takes two bytes in UTF-8, so this
        // string is 33 bytes long and each later field stands one byte further on. The literal is
        // split after \x87 because A to F are hexadecimal digits and would be read as part of the
        // escape.
        QTest::newRow("ten characters, one outside ASCII")
            << QString::fromUtf8("PY2ÇABCDEF") << "500"
            << "6831"
            << "0001"
            << QByteArray("PY2\xC3\x87"
                          "ABCDEF1001003050003068310001");
        // Empty text is padded like any other short value and gives 0000.
        QTest::newRow("empty tolerance")
            << "N0CALL"
            << ""
            << "6831"
            << "0001" << QByteArray("N0CALL    1001003000003068310001");
        // Zeros go on the left up to four digits: 50 becomes 0050.
        QTest::newRow("short tolerance padded")
            << "N0CALL"
            << "50"
            << "6831"
            << "0001" << QByteArray("N0CALL    1001003005003068310001");
        // Unlike the tolerance, the password is not padded. The string shrinks to 28 bytes and the
        // flags 0001 start at byte 24, where the password would otherwise be.
        QTest::newRow("empty password shifts the flags")
            << "N0CALL"
            << "500"
            << ""
            << "0001" << QByteArray("N0CALL    100100305000300001");
        // Alternating flags show an exchange of neighbouring boxes, which equal values would hide.
        QTest::newRow("flags in order") << "N0CALL"
                                        << "500"
                                        << "1234"
                                        << "1010" << QByteArray("N0CALL    1001003050003012341010");
        QTest::newRow("all flags") << "N0CALL"
                                   << "500"
                                   << "6831"
                                   << "1110" << QByteArray("N0CALL    1001003050003068311110");
    }
    void buildFromControls()
    {
        QFETCH(QString, callSign);
        QFETCH(QString, tolerance);
        QFETCH(QString, password);
        QFETCH(QString, flags);
        QFETCH(QByteArray, expected);
        TfrmPrincipal &w = *frmPrincipal;
        w.edtIndicativo->setText(callSign);
        w.edtTolerancia->setText(tolerance);
        w.senha->setText(password);
        // Each row must give four flag characters, as they are read by index without a length
        // check.
        w.beepnolink->setChecked(flags[0] == '1');
        w.beepRotativo->setChecked(flags[1] == '1');
        w.desabilitado->setChecked(flags[2] == '1');
        w.chkBeacon->setChecked(flags[3] == '1');

        QCOMPARE(BuildConfigString(), expected);
        QCOMPARE(w.edtIndicativo->text(), callSign);  // the edit keeps what was typed
    }

    // A string applied to the window, what the window then shows, and the next build.
    void applyThenBuild_data()
    {
        QTest::addColumn<QByteArray>("applied");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QByteArray>("rebuilt");
        // Values go in the order of the string's fields, with the four boxes last as on or off;
        // shownSettings() must list them in the same order for the comparison to hold.
        const auto shown = [](std::initializer_list<const char *> values) {
            QStringList list;
            for (const char *v : values)
                list << QString::fromUtf8(v);
            return list;
        };
        // Each numeric field differs from its start-up value, and the COR digits 1 and 2 differ
        // from each other, so a field that is skipped or swapped shows up.
        QTest::newRow("board settings") << QByteArray("PY2TST    1505124075012041231011")
                                        << shown({"PY2TST", "15", "5", "1", "2", "4", "750", "120",
                                                  "4123", "on", "off", "on", "on"})
                                        << QByteArray("PY2TST    1505124075012041231011");
        // The first ten bytes are a blank, a tab, six letters, the control byte 1 and a blank.
        // Only the letters reach the edit, in their own case; the next build turns them to upper
        // case.
        QTest::newRow("call sign case kept, blanks and controls trimmed")
            << QByteArray(" \tpy2abc\x01 1001003050003068310001")
            << shown({"py2abc", "10", "1", "0", "0", "3", "500", "30", "6831", "off", "off", "off",
                      "on"})
            << QByteArray("PY2ABC    1001003050003068310001");
        QTest::newRow("ten blanks give an empty call sign")
            << QByteArray("          1001003050003068310001")
            << shown({"", "10", "1", "0", "0", "3", "500", "30", "6831", "off", "off", "off", "on"})
            << QByteArray("          1001003050003068310001");
        // Applying does not limit the interval, building does: the window shows 99 while the
        // string says 30.
        QTest::newRow("interval above range shown, then brought in")
            << QByteArray("N0CALL    9901003050003068310001")
            << shown({"N0CALL", "99", "1", "0", "0", "3", "500", "30", "6831", "off", "off", "off",
                      "on"})
            << QByteArray("N0CALL    3001003050003068310001");
        // The lower limit is 3, written with two digits as 03.
        QTest::newRow("interval 00 comes back as minimum")
            << QByteArray("N0CALL    0001003050003068310001")
            << shown({"N0CALL", "0", "1", "0", "0", "3", "500", "30", "6831", "off", "off", "off",
                      "on"})
            << QByteArray("N0CALL    0301003050003068310001");
        QTest::newRow("interval -5 comes back as minimum")
            << QByteArray("N0CALL    -501003050003068310001")
            << shown({"N0CALL", "-5", "1", "0", "0", "3", "500", "30", "6831", "off", "off", "off",
                      "on"})
            << QByteArray("N0CALL    0301003050003068310001");
        // A blank before the digit is accepted and comes back as 05; a blank after it is refused,
        // as the malformed rows show.
        QTest::newRow("interval with a blank before")
            << QByteArray("N0CALL     501003050003068310001")
            << shown({"N0CALL", "5", "1", "0", "0", "3", "500", "30", "6831", "off", "off", "off",
                      "on"})
            << QByteArray("N0CALL    0501003050003068310001");
        QTest::newRow("TX time 0 comes back as 1")
            << QByteArray("N0CALL    1001000050003068310001")
            << shown({"N0CALL", "10", "1", "0", "0", "0", "500", "30", "6831", "off", "off", "off",
                      "on"})
            << QByteArray("N0CALL    1001001050003068310001");
        // The cooler has no limit like the interval's: the largest value its three columns can
        // hold comes back unchanged.
        QTest::newRow("cooler 999 kept") << QByteArray("N0CALL    1001003050099968310001")
                                         << shown({"N0CALL", "10", "1", "0", "0", "3", "500", "999",
                                                   "6831", "off", "off", "off", "on"})
                                         << QByteArray("N0CALL    1001003050099968310001");
        // The sign and the digit fill the two beep columns, so -1 is built back as it came and the
        // later fields keep their places.
        QTest::newRow("beep -1 clears the list")
            << QByteArray("N0CALL    10-1003050003068310001")
            << shown({"N0CALL", "10", "-1", "0", "0", "3", "500", "30", "6831", "off", "off", "off",
                      "on"})
            << QByteArray("N0CALL    10-1003050003068310001");
        // A number past the list is no error: the choice stays at 1 and the other fields are still
        // applied.
        QTest::newRow("beep 21 ignored") << QByteArray("N0CALL    1021003050003068310001")
                                         << shown({"N0CALL", "10", "1", "0", "0", "3", "500", "30",
                                                   "6831", "off", "off", "off", "on"})
                                         << startUp;
        // The digits 3 and 9 are both past their lists, so both choices stay at 0.
        QTest::newRow("COR digits past the list ignored")
            << QByteArray("N0CALL    1001393050003068310001")
            << shown({"N0CALL", "10", "1", "0", "0", "3", "500", "30", "6831", "off", "off", "off",
                      "on"})
            << startUp;
        QTest::newRow("tolerance loses its leading zeros")
            << QByteArray("N0CALL    1001003005003068310001")
            << shown({"N0CALL", "10", "1", "0", "0", "3", "50", "30", "6831", "off", "off", "off",
                      "on"})
            << QByteArray("N0CALL    1001003005003068310001");
        // The field is the four bytes "1 a ", and its last blank survives, whereas the call sign
        // is trimmed.
        QTest::newRow("password kept as it is") << QByteArray("N0CALL    100100305000301 a 0001")
                                                << shown({"N0CALL", "10", "1", "0", "0", "3", "500",
                                                          "30", "1 a ", "off", "off", "off", "on"})
                                                << QByteArray("N0CALL    100100305000301 a 0001");
        // The flag bytes are a blank, Y, 2 and 1. Anything but 1 means off and is not refused,
        // unlike a bad number.
        QTest::newRow("only 1 checks a box") << QByteArray("N0CALL    100100305000306831 Y21")
                                             << shown({"N0CALL", "10", "1", "0", "0", "3", "500",
                                                       "30", "6831", "off", "off", "off", "on"})
                                             << startUp;
        // The text stops just after the cooler. Missing password and flags are accepted, and the
        // next build gives 28 bytes, as an empty password takes no room.
        QTest::newRow("24 bytes: empty password, boxes off")
            << QByteArray("N0CALL    100100305000306831").left(24)
            << shown({"N0CALL", "10", "1", "0", "0", "3", "500", "30", "", "off", "off", "off",
                      "off"})
            << QByteArray("N0CALL    100100305000300000");
        QTest::newRow("bytes after the 32nd ignored")
            << QByteArray("N0CALL    1001003050003068311111\r\nXYZ")
            << shown({"N0CALL", "10", "1", "0", "0", "3", "500", "30", "6831", "on", "on", "on",
                      "on"})
            << QByteArray("N0CALL    1001003050003068311111");
    }
    void applyThenBuild()
    {
        QFETCH(QByteArray, applied);
        QFETCH(QStringList, shown);
        QFETCH(QByteArray, rebuilt);
        // A ConversionError is not caught here, so a row whose text is refused fails.
        ApplyConfigString(applied);
        QCOMPARE(shownSettings(), shown);
        QCOMPARE(BuildConfigString(), rebuilt);
    }

    // A malformed text names its first bad field and changes no setting at all.
    void applyRefusesMalformed_data()
    {
        QTest::addColumn<QByteArray>("applied");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty text") << QByteArray() << R"("" is an invalid integer)";
        // The call sign is complete but the interval is empty. The edit must not show PY2XYZ
        // afterwards, so the fields have to be checked before the first control is set.
        QTest::newRow("ten bytes") << QByteArray("PY2XYZ    ") << R"("" is an invalid integer)";
        QTest::newRow("lone sign in COR RX")
            << QByteArray("PY2XYZ    1501-03050003068310001") << R"("-" is an invalid integer)";
        QTest::newRow("blank after the digits")
            << QByteArray("PY2XYZ    5 01003050003068310001") << R"("5 " is an invalid integer)";
        // Four numeric fields before the cooler are good and differ from the start-up values, so
        // applying field by field would leave traces here.
        QTest::newRow("bad cooler after good fields")
            << QByteArray("PY2XYZ    15051200750x1241231011") << R"("x12" is an invalid integer)";
        // Both xx and x12 are bad; the message names the one that comes first in the string.
        QTest::newRow("first of two bad fields")
            << QByteArray("PY2XYZ    15xx1200750x1241231011") << R"("xx" is an invalid integer)";
    }
    void applyRefusesMalformed()
    {
        QFETCH(QByteArray, applied);
        QFETCH(QString, message);
        // Taken before the attempt, to compare the controls themselves: the built string alone
        // would miss a change that building hides, such as an interval of 99 against 30.
        const QStringList before = shownSettings();
        try {
            ApplyConfigString(applied);
            QFAIL("the text was accepted");
        } catch (const configstring::ConversionError &failure) {
            QCOMPARE(QString::fromUtf8(failure.what()), message);
        }
        QCOMPARE(shownSettings(), before);
        QCOMPARE(BuildConfigString(), startUp);
    }
};

// This main creates the QApplication that the window's widgets need before init() can make them.
QTEST_MAIN(ConfigStringTest)
#include "config_string_test.moc"
