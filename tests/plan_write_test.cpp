// What write decides to send, without a port: the 32 bytes for each request and what the board
// sent, or the refusal, its exit status and its message, and whether it comes before the port
// is opened (opening the port restarts the board).

#include "cli/plan_write.h"

#include <QtTest>

namespace {

using tarvekcli::ExitStatus;

// FakeBoard's settings: PY2TST, interval 15, beep 5, COR 1/0, maximum TX 5, tolerance 750,
// cooler 120, password 4123, flags 1011.
const QByteArray onBoard("PY2TST    1505105075012041231011");
// Interval 45, beep 25, COR 7/3, maximum TX 0: outside what the window's controls hold.
const QByteArray outside("PY2TST    4525730075012041231011");

// Expected both for a password set with --set and for one cut short in a file.
const QString badPassword = QString::fromUtf8("A senha DTMF deve ser de 4 números!");
// Ends in a line break because the rejected string follows it in the message.
const QString unloadable = QString::fromUtf8("Erro na formulação da String de Configuração:\n");
const QString callSignOnly = QString::fromUtf8(
    "Indicativo só aceita letras sem acento, números e sinais do teclado, sem caracteres de "
    "controle!\n");

}  // namespace

// A row is one complete request with the board's bytes. plan() puts it to checkWrite, which sees
// the request alone, and then to planWrite, which also gets what the board sent.
class PlanWriteTest : public QObject {
    Q_OBJECT

private slots:
    void plan_data();
    void plan();
};

void PlanWriteTest::plan_data()
{
    QTest::addColumn<QByteArray>("file");  // null: the changes go over the board's bytes
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QByteArray>("board");
    QTest::addColumn<QByteArray>("sent");  // null when nothing is
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("beforeTheBoard");

    // A default QByteArray is null, which isNull() tells apart from an empty file. It stands for
    // "no file" in the first column and "nothing sent" in the fourth.
    const QByteArray none;
    const QStringList noChanges;
    const int done = tarvekcli::Done;
    const int usage = tarvekcli::UsageError;
    const int notLoadable = tarvekcli::NotLoadable;

    // A file's bytes go as they are, whatever the board holds.
    QTest::newRow("file") << QByteArray("PY2FIL    3000201999900087650101") << noChanges << onBoard
                          << QByteArray("PY2FIL    3000201999900087650101") << done << QString()
                          << false;
    // Only the first 32 of the 34 bytes are sent, and the lower-case call sign of a file is left
    // as it is.
    QTest::newRow("file with a line end after its 32 bytes")
        << QByteArray("py2fil    3000201999900087650101\r\n") << noChanges << outside
        << QByteArray("py2fil    3000201999900087650101") << done << QString() << false;
    // The 27 bytes end inside the password, leaving "876", so the message is about the password
    // and not about the length.
    QTest::newRow("file whose password is cut short")
        << QByteArray("PY2FIL    30002019999000876") << noChanges << onBoard << none << notLoadable
        << badPassword << true;
    // One byte more completes the password 8765 but leaves no flags, so the string as a whole is
    // refused and quoted.
    QTest::newRow("file of 28 bytes")
        << QByteArray("PY2FIL    300020199990008765") << noChanges << onBoard << none << notLoadable
        << unloadable + "PY2FIL    300020199990008765" << true;
    // The X falls in the cooler's three digits, and the message quotes just that field.
    QTest::newRow("file that does not load")
        << QByteArray("PY2FIL    3000201999900X87650101") << noChanges << onBoard << none
        << notLoadable << "\"00X\" is an invalid integer." << true;
    // The carriage return is shown as its visible symbol, U+240D, so the message does not send a
    // raw control character to the terminal.
    QTest::newRow("file with a carriage return in the call sign")
        << QByteArray("PY2\rIL    3000201999900087650101") << noChanges << onBoard << none
        << notLoadable
        << QString::fromUtf8("A String de Configuração tem caracteres que a placa não guarda "
                             "(acentos ou caracteres de controle)!\n"
                             "PY2\u240DIL    3000201999900087650101")
        << true;

    // Changes: only the named fields, every other byte as the board sent it.
    QTest::newRow("beep") << none << QStringList{"beep=7"} << onBoard
                          << QByteArray("PY2TST    1507105075012041231011") << done << QString()
                          << false;
    // The password keeps its leading zeros, and "não" turns the last flag off: 4123 1011 becomes
    // 0042 1010.
    QTest::newRow("password and a flag")
        << none << QStringList{"dtmf_password=0042", "beacon_on=não"} << onBoard
        << QByteArray("PY2TST    1505105075012000421010") << done << QString() << false;
    // A call sign given as a change is put in capitals and filled with blanks to ten places.
    // Interval 45 and beep 25 stay, since only fields named in the request are held to the ranges.
    QTest::newRow("call sign, the rest outside the ranges")
        << none << QStringList{"call_sign=py2xyz"} << outside
        << QByteArray("PY2XYZ    4525730075012041231011") << done << QString() << false;
    // Numbers are padded to the field's width: 5 becomes 005 in place of 120.
    QTest::newRow("cooler, the rest outside the ranges")
        << none << QStringList{"cooler=5"} << outside
        << QByteArray("PY2TST    4525730075000541231011") << done << QString() << false;
    // The tolerance keeps its blank, " 750", and the call sign its small letters, because neither
    // is named. Writing the fields out afresh would change both.
    QTest::newRow("blank-padded tolerance and a lower-case call sign")
        << none << QStringList{"max_tx=2", "beep_on_link=0"}
        << QByteArray("py2tst    1505105 75012041231011")
        << QByteArray("py2tst    1505102 75012041230011") << done << QString() << false;
    // cor_link is the second COR digit: 73 becomes 72, with the earlier value 1 leaving no trace.
    QTest::newRow("a field named twice: the last value")
        << none << QStringList{"cor_link=1", "cor_link=2"} << outside
        << QByteArray("PY2TST    4525720075012041231011") << done << QString() << false;
    QTest::newRow("the board's line end is not looked at")
        << none << QStringList{"beep=7"} << onBoard + "\r\n"
        << QByteArray("PY2TST    1507105075012041231011") << done << QString() << false;

    // Refused before the port is opened.
    QTest::newRow("unknown key") << none << QStringList{"volume=3"} << onBoard << none << usage
                                 << "chave desconhecida: \"volume\"" << true;
    QTest::newRow("no =") << none << QStringList{"beep"} << onBoard << none << usage
                          << "--set espera CHAVE=VALOR, não \"beep\"" << true;
    // One past the limit of 20. The same check is not made on a value the board already holds,
    // such as the 25 in `outside`.
    QTest::newRow("beep 21") << none << QStringList{"beep=21"} << onBoard << none << usage
                             << QString::fromUtf8(
                                    "valor inválido para beep: \"21\" (um número de 0 a 20)")
                             << true;
    // One bad change refuses the whole request; the good beep=3 is not sent alone.
    QTest::newRow("a bad change after a good one")
        << none << QStringList{"beep=3", "cooler=-1"} << onBoard << none << usage
        << QString::fromUtf8("valor inválido para cooler: \"-1\" (um número de 0 a 999)") << true;
    // A bad password ends with NotLoadable, the status a file gets for the same fault, and not
    // with UsageError.
    QTest::newRow("password of 3") << none << QStringList{"dtmf_password=123"} << onBoard << none
                                   << notLoadable << badPassword << true;
    // The escape appears as U+241B, so the rest of the sequence is printed as plain text.
    QTest::newRow("call sign with an escape")
        << none << QStringList{"beep=3", "call_sign=A\x1b[2JB"} << onBoard << none << notLoadable
        << callSignOnly + QString::fromUtf8("A\u241B[2JB") << true;
    QTest::newRow("call sign with an accent")
        << none << QStringList{QString::fromUtf8("call_sign=PY2ÁBC")} << onBoard << none
        << notLoadable << callSignOnly + QString::fromUtf8("PY2ÁBC") << true;

    // Refused once the board's bytes are known.
    QTest::newRow("call sign of 11 shifts every field after it")
        << none << QStringList{"call_sign=PY2ABCDEFGH"} << onBoard << none << notLoadable
        << unloadable + "PY2ABCDEFGH1505105075012041231011" << false;
    // The interval reads "1X". The string has to load even though beep is the only field to
    // change.
    QTest::newRow("a board string that does not load")
        << none << QStringList{"beep=3"} << QByteArray("PY2TST    1X05105075012041231011") << none
        << notLoadable << "\"1X\" is an invalid integer." << false;
}

void PlanWriteTest::plan()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, changes);
    QFETCH(QByteArray, board);
    QFETCH(QByteArray, sent);
    QFETCH(int, status);
    QFETCH(QString, refusal);
    QFETCH(bool, beforeTheBoard);

    tarvekcli::WriteRequest request;
    // Left unset when the row has no file, which makes planWrite lay the changes over the board's
    // bytes.
    if (!file.isNull())
        request.file = file.toStdString();
    request.assignments = changes;

    const tarvekcli::WritePlan checked = tarvekcli::checkWrite(request);
    // sends() is true when nothing in the request alone stops the write, so the port may be
    // opened, at the price of restarting the board.
    QCOMPARE(checked.sends(), !beforeTheBoard);
    if (beforeTheBoard) {
        QCOMPARE(int(checked.status), status);
        QCOMPARE(checked.refusal, refusal);
    }

    // Run for early refusals as well: planWrite must reach the same status and message without
    // relying on checkWrite having been called.
    const tarvekcli::WritePlan plan = tarvekcli::planWrite(request, board.toStdString());
    QCOMPARE(int(plan.status), status);
    QCOMPARE(plan.refusal, refusal);
    // A null and an empty QByteArray compare equal, so a refused plan with an empty config matches
    // `none`.
    QCOMPARE(QByteArray::fromStdString(plan.config), sent);
}

// No windows are used, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(PlanWriteTest)
#include "plan_write_test.moc"
