// tarvek-cli: every command in-process through the library's functions against the simulated
// board on a pseudo-terminal (the bytes on the wire, both output forms, every exit status),
// and the real program once for its help and a read. No display is needed.

#include "board/link.h"
#include "board/settings_values.h"
#include "cli/commands.h"
#include "fake_board.h"
#include "serial/port_enumeration.h"
#include "serial/unix_serial_port.h"
#include "support/cli_run.h"
#include "support/messages.h"
#include "support/timed_lines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Milliseconds, used as the upper bound of the waits below. A wait ends as soon as its condition
// holds, so the full ten seconds are spent when something is wrong and hardly ever in a passing
// run.
constexpr int waitMs = 10000;
// Generous: a board that answers does so at once, so nothing here waits this long.
const tarvekcli::Timeouts patient{waitMs, waitMs};

using Result = CliRun;

// The two timeouts bound different steps: the first the wait for what the board sends, the second
// the sending of a message. Tests shorten just the one they want to run out, {300, waitMs} for a
// silent board and {waitMs, 300} for a stalled line, so that the other cannot be what fails.
Result run(const QStringList &arguments, const tarvekcli::Timeouts &timeouts = patient)
{
    return runCli(arguments, timeouts);
}

// The lines that read and show print for FakeBoard::defaultConfig.
const QStringList defaultLines =
    QString::fromUtf8("Indicativo: PY2TST\n"
                      "Intervalo mins: 15\n"
                      "Beep Cortesia: Beep 5\n"
                      "COR do Rádio RX da Repetidora: HIGH (1) quando ativo\n"
                      "COR do Rádio LINK: LOW (0) quando ativo (padrão)\n"
                      "Tempo MAX de TX: 5\n"
                      "Tolerância p/ Beep (ms): 750\n"
                      "Cooler: 120\n"
                      "Senha Controle Remoto: 4123\n"
                      "Beep e CW no Link: sim\n"
                      "Beep Rotativo: não\n"
                      "Repetidor Desabilitado: sim\n"
                      "Ativar Beacon: sim\n")
        .split('\n', Qt::SkipEmptyParts);

// The same thirteen settings as defaultLines, with the values in their JSON types. beep, cor_rx
// and cor_link are the indices sent by the board, not the texts of the lists: cor_rx 1 is what the
// lines show as "HIGH (1) quando ativo". The password is a string because a number would lose
// leading zeros, 0000 becoming 0.
const QJsonObject defaultJson{
    {"call_sign", "PY2TST"}, {"beacon_interval", 15},  {"beep", 5},
    {"cor_rx", 1},           {"cor_link", 0},          {"max_tx", 5},
    {"beep_tolerance", 750}, {"cooler", 120},          {"dtmf_password", "4123"},
    {"beep_on_link", true},  {"rotating_beep", false}, {"repeater_disabled", true},
    {"beacon_on", true},
};

// The window's texts, each a line of its own.
const QString notAccessible = told::notAccessible + '\n';
// This text and lostLink keep a %1 for the port's name, which each test fills in once its board
// exists.
const QString timeOut = told::timeOut + '\n';
const QString lostLink = told::lostLink + '\n';
const QString sentOk = told::sent + '\n';
const QString badPassword = told::badPassword + '\n';
const QString notAFile = QString::fromUtf8(
    "o nome é de uma pasta, de um dispositivo ou de um pipe, não de um arquivo.\n");

// Stands for the simulated board's device, or a file of the test's folder, in a table.
QStringList resolved(QStringList arguments, const QString &device, const QTemporaryDir &dir)
{
    // The _data functions run before init(), when there is neither a board nor a folder for the
    // row, so tables can hold only the placeholders. The test function calls this once both exist:
    // with the device /dev/pts/5, {"read", "%port"} becomes {"read", "/dev/pts/5"}.
    for (QString &argument : arguments) {
        argument.replace("%port", device);
        argument.replace("%dir", dir.path());
    }
    return arguments;
}

}  // namespace

class CliTest : public QObject {
    Q_OBJECT
private:
    // Null while the _data functions run; valid from init() to cleanup(). It is served by this
    // thread's event loop, so a test that blocks without turning that loop also stops the board
    // from answering.
    std::unique_ptr<FakeBoard> board;
    std::unique_ptr<QTemporaryDir> dir;
    QString lastErr;  // what the last shell command wrote on standard error

    int shell(const QString &script, const QStringList &arguments,
              const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

    // Writes a file in the row's folder and returns its full path. The QFile is closed on return,
    // which flushes it, so a command given the path finds all the bytes. A failure aborts the
    // whole program through qFatal, since a test that went on would judge the tool by a file that
    // is not there.
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir->filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // Everything the board received since the test began, up to a RESET sent now. Whatever a
    // command sent reaches the board before that RESET does, so the record up to it is
    // complete: no waiting for something that should not come.
    QByteArray receivedBeforeAReset()
    {
        // The reset waits for the greeting, which the board gives an open it has seen as new.
        if (!QTest::qWaitFor([&] { return !board->isPeerOpen(); }, waitMs))
            return "the port stayed open";
        // This runs a complete reset command, which opens the port anew and thus needs a board
        // that still greets. A test that leaves its board silent has to look at received()
        // directly, as commandsWaitForTheBoard does.
        const Result reset = run({"reset", board->devicePath()});
        if (reset.status != 0)
            return "reset failed: " + reset.err.toUtf8();
        // The failures are returned as text because QVERIFY cannot leave a function that returns a
        // value. The caller's QCOMPARE then fails and prints that text as the bytes it got.
        if (!QTest::qWaitFor([&] { return board->received().endsWith("RESET"); }, waitMs))
            return "no RESET arrived: " + board->received();
        // Takes the five letters of the helper's own RESET off the end: "tocarbeep07RESET" gives
        // "tocarbeep07", a lone "RESET" gives the empty array that stands for nothing sent, and
        // "RESETRESET", after a test of the reset command, still leaves one.
        return board->received().chopped(5);
    }

private slots:
    void init()
    {
        board = std::make_unique<FakeBoard>();
        QVERIFY2(board->isValid(), qPrintable(board->errorString()));
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // Each test's copies of the board's settings stay in its own folder.
        qputenv("XDG_DATA_HOME", dir->filePath("data").toLocal8Bit());
    }
    void cleanup()
    {
        SetPortRecordListerForTests(nullptr);
        board.reset();
        dir.reset();
    }

    void help_data();
    void help();
    void usageErrors_data();
    void usageErrors();
    void ports();
    void readPrintsTheSettings_data();
    void readPrintsTheSettings();
    void readPrintsJson();
    void readSavesTheConfiguration();
    void readFailures_data();
    void readFailures();
    void timeoutOption_data();
    void timeoutOption();
    void verboseShowsTheBoardsLines();
    void floodBeforeTheGreeting_data();
    void floodBeforeTheGreeting();
    void floodBetweenStepsIsNotKept();
    void relativePortName();
    void portNotOpened_data();
    void portNotOpened();
    void writeSendsTheConfiguration_data();
    void writeSendsTheConfiguration();
    void writeChangesOnlyWhatIsNamed_data();
    void writeChangesOnlyWhatIsNamed();
    void dryRunSendsNothing();
    void writeKeepsTheBoardsSettingsFirst();
    void unkeptBoardSettingsStopTheWrite_data();
    void unkeptBoardSettingsStopTheWrite();
    void verifiedWrite_data();
    void verifiedWrite();
    void keptFieldsAndFileWithChanges_data();
    void logKeepsTheBoardsLines_data();
    void logKeepsTheBoardsLines();
    void logIsBounded();
    void logThatIsNoFileIsRefused();
    void keptFieldsAndFileWithChanges();
    void everyReadKeyWritesBack();
    void refusedWriteSendsNothing_data();
    void refusedWriteSendsNothing();
    void refusedAssignmentChangesNothing_data();
    void refusedAssignmentChangesNothing();
    void stalledWriteFails();
    void hangUpDuringAWriteIsALoss();
    void lineThatStopsFailsTheSend_data();
    void lineThatStopsFailsTheSend();
    void commands_data();
    void commands();
    void commandsWaitForTheBoard_data();
    void commandsWaitForTheBoard();
    void showPrintsAFile();
    void diff_data();
    void diff();
    void outputThatCannotBeWritten();
    void readmeBackupExample();
    void program_data();
    void program();
    void fileNameThatIsNoUtf8();
    void readReplacesNothingButAFile();
};

// Only the beginning of each text is compared, enough to tell whose help was printed while the
// details below it can change. A command's help can be asked for in two ways, with the option
// after the command or with the help command before its name, and the write and diff rows cover
// both.
void CliTest::help_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("begins");
    QTest::newRow("program") << QStringList{"--help"} << "Uso: tarvek-cli COMANDO";
    QTest::newRow("program, -h") << QStringList{"-h"} << "Uso: tarvek-cli COMANDO";
    QTest::newRow("ports") << QStringList{"ports", "--help"} << "Uso: tarvek-cli ports [--json]\n";
    QTest::newRow("read") << QStringList{"read", "--help"} << "Uso: tarvek-cli read PORTA";
    QTest::newRow("write") << QStringList{"write", "-h"} << "Uso: tarvek-cli write PORTA";
    QTest::newRow("beep") << QStringList{"beep", "--help"} << "Uso: tarvek-cli beep PORTA N";
    QTest::newRow("reset") << QStringList{"reset", "--help"} << "Uso: tarvek-cli reset PORTA";
    QTest::newRow("show") << QStringList{"show", "--help"} << "Uso: tarvek-cli show ARQUIVO.bk";
    QTest::newRow("diff") << QStringList{"diff", "--help"} << "Uso: tarvek-cli diff A.bk B.bk";
    QTest::newRow("help write") << QStringList{"help", "write"} << "Uso: tarvek-cli write PORTA";
    QTest::newRow("help diff") << QStringList{"help", "diff"} << "Uso: tarvek-cli diff A.bk B.bk";
    // Help wins over whatever else is on the line, and touches no port.
    QTest::newRow("read with a port")
        << QStringList{"read", "%port", "--help"} << "Uso: tarvek-cli read PORTA";
}

void CliTest::help()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, begins);
    // Help that was asked for is a success: it goes to standard output with status 0. The same
    // usage text for an empty command line is an error, which the first row of usageErrors expects
    // on standard error with status 1.
    const Result r = run(resolved(arguments, board->devicePath(), *dir));
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.startsWith(begins), qPrintable(r.out));
    QCOMPARE(r.err, QString());
    QCOMPARE(receivedBeforeAReset(), QByteArray());
}

void CliTest::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    QTest::newRow("nothing") << QStringList{} << "Uso: tarvek-cli COMANDO";
    QTest::newRow("unknown command")
        << QStringList{"erase", "%port"} << "comando desconhecido: erase";
    QTest::newRow("ports, extra") << QStringList{"ports", "x"} << "argumentos errados";
    QTest::newRow("read, no port") << QStringList{"read"} << "argumentos errados";
    QTest::newRow("read, two ports")
        << QStringList{"read", "%port", "%port"} << "argumentos errados";
    QTest::newRow("read, unknown option")
        << QStringList{"read", "%port", "--xml"} << QString::fromUtf8("opção desconhecida: --xml");
    QTest::newRow("read, --out without file")
        << QStringList{"read", "%port", "--out"} << QString::fromUtf8("--out precisa de um valor");
    QTest::newRow("write, no settings") << QStringList{"write", "%port"} << "use --file, --set";
    QTest::newRow("write, --keep of an unknown key")
        << QStringList{"write", "%port", "--set", "beep=1", "--keep", "call_sign,volume"}
        << "chave desconhecida em --keep: \"volume\"";
    QTest::newRow("write, a key both kept and set")
        << QStringList{"write", "%port", "--set", "beep=1", "--keep", "beep"}
        << QString::fromUtf8("beep está em --keep e em --set");
    QTest::newRow("write, --verify of a dry run")
        << QStringList{"write", "%port", "--set", "beep=1", "--verify", "--dry-run"} << "--verify";
    QTest::newRow("write, unknown key")
        << QStringList{"write", "%port", "--set", "volume=3"} << "chave desconhecida: \"volume\"";
    QTest::newRow("write, no =") << QStringList{"write", "%port", "--set", "beep"} << "CHAVE=VALOR";
    QTest::newRow("write, beep 21") << QStringList{"write", "%port", "--set", "beep=21"}
                                    << QString::fromUtf8("valor inválido para beep");
    QTest::newRow("write, cor_rx 3")
        << QStringList{"write", "%port", "--set", "cor_rx=3"} << "cor_rx";
    QTest::newRow("write, cor_link -1")
        << QStringList{"write", "%port", "--set=cor_link=-1"} << "cor_link";
    QTest::newRow("write, interval 2")
        << QStringList{"write", "%port", "--set", "beacon_interval=2"} << "beacon_interval";
    QTest::newRow("write, interval 31")
        << QStringList{"write", "%port", "--set", "beacon_interval=31"} << "beacon_interval";
    QTest::newRow("write, max_tx 0")
        << QStringList{"write", "%port", "--set", "max_tx=0"} << "max_tx";
    QTest::newRow("write, max_tx 10")
        << QStringList{"write", "%port", "--set", "max_tx=10"} << "max_tx";
    QTest::newRow("write, cooler 1000")
        << QStringList{"write", "%port", "--set", "cooler=1000"} << "cooler";
    QTest::newRow("write, tolerance 10000")
        << QStringList{"write", "%port", "--set", "beep_tolerance=10000"} << "beep_tolerance";
    QTest::newRow("write, hexadecimal")
        << QStringList{"write", "%port", "--set", "cooler=0x10"} << "cooler";
    QTest::newRow("write, empty number")
        << QStringList{"write", "%port", "--set", "max_tx="} << "max_tx";
    QTest::newRow("write, flag maybe")
        << QStringList{"write", "%port", "--set", "beacon_on=talvez"} << "beacon_on";
    // A bad change after good ones: still nothing is sent.
    QTest::newRow("write, last bad")
        << QStringList{"write", "%port", "--set", "beep=3", "--set", "cooler=-1"} << "cooler";
    QTest::newRow("timeout 0") << QStringList{"read", "%port", "--timeout", "0"}
                               << "valor inválido para --timeout";
    QTest::newRow("timeout in words")
        << QStringList{"beep", "%port", "3", "--timeout=dez"} << "valor inválido para --timeout";
    QTest::newRow("beep, no number") << QStringList{"beep", "%port"} << "argumentos errados";
    QTest::newRow("beep 21") << QStringList{"beep", "%port", "21"} << "beep";
    QTest::newRow("beep -1") << QStringList{"beep", "%port", "--", "-1"} << "beep";
    QTest::newRow("beep x") << QStringList{"beep", "%port", "x"} << "beep";
    QTest::newRow("reset, extra") << QStringList{"reset", "%port", "now"} << "argumentos errados";
    QTest::newRow("help of no command")
        << QStringList{"help", "erase"} << "comando desconhecido: erase";
    QTest::newRow("show, no file") << QStringList{"show"} << "argumentos errados";
    QTest::newRow("diff, one file") << QStringList{"diff", "%dir/a.bk"} << "argumentos errados";
}

void CliTest::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    // Besides the status and the message, a usage error must leave standard output empty, so that
    // a script that captures it gets no half result, and it must be found before anything is sent
    // to the board.
    const Result r = run(resolved(arguments, board->devicePath(), *dir));
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    QCOMPARE(receivedBeforeAReset(), QByteArray());
}

void CliTest::ports()
{
    // Names as Windows lists them: a listed name is only printed, never opened.
    SetPortRecordListerForTests([] {
        // Three degrees of knowledge about a port: all fields, no manufacturer or serial number,
        // and nothing but a name. In the last record both ids are 0, which the output treats as
        // unknown.
        return QList<SerialPortRecord>{
            {"COM7", "FT232R USB UART", "FTDI", "A50285BI", 0x0403, 0x6001},
            {"COM8", "USB Serial", {}, {}, 0x1a86, 0x7523},
            {"COM1", {}, {}, {}, {}, {}},
        };
    });
    const Result r = run({"ports"});
    QCOMPARE(r.status, 0);
    // A tab separates the name from the description, and the tab stays even when nothing follows
    // it, so scripts can cut each line at the same place. Empty fields leave no stray comma, and
    // the ids are padded to four hexadecimal digits: 0x0403 prints as 0403.
    QCOMPARE(r.out,
             "COM7\tFT232R USB UART, FTDI, A50285BI, 0403:6001\n"
             "COM8\tUSB Serial, 1a86:7523\n"
             "COM1\t\n");
    QCOMPARE(r.err, QString());

    const Result json = run({"ports", "--json"});
    QCOMPARE(json.status, 0);
    const QJsonArray listed = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(listed.size(), 3);
    QCOMPARE(listed.at(0).toObject(),
             (QJsonObject{{"device", "COM7"},
                          {"description", "FT232R USB UART"},
                          {"manufacturer", "FTDI"},
                          {"serial_number", "A50285BI"},
                          {"vendor_id", "0403"},
                          {"product_id", "6001"}}));
    // The key has to be there with the value null. For a missing key value() gives an undefined
    // value, for which isNull() is false, so dropping the key fails here too.
    QVERIFY(listed.at(2).toObject().value("vendor_id").isNull());

    // A machine without ports is no error: the status stays 0 and nothing at all is printed, not
    // even an empty line.
    SetPortRecordListerForTests([] { return QList<SerialPortRecord>{}; });
    const Result none = run({"ports"});
    QCOMPARE(none.status, 0);
    QCOMPARE(none.out, QString());
}

void CliTest::readPrintsTheSettings_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("the simulated board's") << FakeBoard::defaultConfig << defaultLines;

    // The index in this list is the position of a setting in the printed order, which is also its
    // order in the configuration string. A setting added in the middle shifts all the indices
    // after it.
    QStringList other = defaultLines;
    other[0] = "Indicativo: PY2ABC";
    other[1] = "Intervalo mins: 3";
    other[2] = "Beep Cortesia: Sem Beep";
    other[3] = QString::fromUtf8("COR do Rádio RX da Repetidora: VOX - Detecção de Áudio");
    other[4] = QString::fromUtf8("COR do Rádio LINK: DESATIVADO");
    other[5] = "Tempo MAX de TX: 9";
    other[6] = QString::fromUtf8("Tolerância p/ Beep (ms): 0");
    other[7] = "Cooler: 999";
    other[8] = "Senha Controle Remoto: 0000";
    other[9] = QString::fromUtf8("Beep e CW no Link: não");
    other[10] = "Beep Rotativo: sim";
    other[11] = QString::fromUtf8("Repetidor Desabilitado: não");
    other[12] = QString::fromUtf8("Ativar Beacon: não");
    // The string splits into a call sign of 10 characters, then 03, 00, 2, 2, 9, 0000, 999, 0000
    // and the four flags 0100. Beep 0 is shown as "Sem Beep", index 2 means VOX for one COR and
    // DESATIVADO for the other, and of the flags only the second, the rotating beep, is on.
    QTest::newRow("the other items") << QByteArray("PY2ABC    0300229000099900000100") << other;

    // Indices that the window's lists do not hold are shown as the numbers sent.
    QStringList outside = other;
    outside[1] = "Intervalo mins: 10";
    outside[2] = "Beep Cortesia: 25";
    outside[3] = QString::fromUtf8("COR do Rádio RX da Repetidora: 7");
    outside[4] = QString::fromUtf8("COR do Rádio LINK: 3");
    // After the call sign come interval 10, beep 25, COR 7 and COR 3. The last three lie past the
    // ends of their lists, so there is no text to look up and the line falls back to the digits.
    QTest::newRow("outside the lists") << QByteArray("PY2ABC    1025739000099900000100") << outside;
}

void CliTest::readPrintsTheSettings()
{
    QFETCH(QByteArray, config);
    QFETCH(QStringList, lines);
    // The board hands out its configuration when the port is opened, so it has to be set before
    // the command runs.
    board->setConfig(config);
    const Result r = run({"read", board->devicePath()});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, lines.join('\n') + '\n');
    // Reading sends nothing to the board.
    QCOMPARE(receivedBeforeAReset(), QByteArray());
}

void CliTest::readPrintsJson()
{
    const Result r = run({"read", board->devicePath(), "--json"});
    QCOMPARE(r.status, 0);
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    // Comparing whole objects also catches a key too many or too few, and a value of the wrong
    // type: a password given as the number 4123 is not equal to the string "4123".
    QCOMPARE(json.object(), defaultJson);
    // Numbers as numbers, flags as booleans, texts as strings.
    QVERIFY(json["beep_tolerance"].isDouble());
    QVERIFY(json["beacon_on"].isBool());
    QVERIFY(json["dtmf_password"].isString());
}

void CliTest::readSavesTheConfiguration()
{
    const QString saved = dir->filePath("board.bk");
    // Here the option stands before the port and has its value as the next argument. The failing
    // case below puts the port first and joins the value with an equals sign, so both spellings
    // and both orders are covered.
    const Result r = run({"read", "--out", saved, board->devicePath()});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, defaultLines.join('\n') + '\n');
    QFile f(saved);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), FakeBoard::defaultConfig);  // the 32 bytes, no line end

    // A file that cannot be made: the settings were read and shown, the status says 4.
    QTRY_VERIFY_WITH_TIMEOUT(!board->isPeerOpen(), waitMs);  // so that it greets the next open
    const QString nowhere = dir->filePath("no-such-folder/board.bk");
    const Result failed = run({"read", board->devicePath(), "--out=" + nowhere});
    // The file is the last step: the settings are already on standard output when saving fails,
    // and only the status and the message tell the caller that no backup exists.
    QCOMPARE(failed.status, 4);
    QCOMPARE(failed.err,
             "Unable to create file \"" + nowhere + "\".\n"
                 + QString::fromUtf8("a pasta não pôde ser aberta: não existe.\n"));

    // A read-only file is refused unless --force is given; then it is replaced and stays
    // read-only.
    const QString readOnly = file("read-only.bk", "old settings");
    // Takes the write permission from everyone, the owner included. The refusal has to come from
    // looking at the mode, because replacing a file by name needs rights on its folder and not on
    // the file.
    QCOMPARE(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!board->isPeerOpen(), waitMs);
    const Result refused = run({"read", board->devicePath(), "--out", readOnly});
    QCOMPARE(refused.status, 4);
    QCOMPARE(refused.err,
             "Unable to create file \"" + readOnly + "\".\n"
                 + QString::fromUtf8("o arquivo é somente leitura.\n"
                                     "Use --force para substituí-lo.\n"));
    QCOMPARE(refused.out, defaultLines.join('\n') + '\n');
    QFile kept(readOnly);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("old settings"));
    // A QFile that is open cannot be opened again. Closing it here lets the check after the forced
    // run open the name anew and see what the name stands for by then, not the content read
    // before.
    kept.close();
    QTRY_VERIFY_WITH_TIMEOUT(!board->isPeerOpen(), waitMs);
    const Result forced = run({"read", board->devicePath(), "--out", readOnly, "--force"});
    QCOMPARE(forced.status, 0);
    QCOMPARE(forced.err, QString());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), FakeBoard::defaultConfig);
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(readOnly).constData(), &info), 0);
    // st_mode also holds the file's type. The mask leaves the permission bits with the set-id and
    // sticky bits, so an extra bit gained in the replacement fails as much as a lost one.
    QCOMPARE(info.st_mode & 07777, mode_t(0444));
}

void CliTest::readFailures_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // The first column names a behaviour that the test function sets up, since no board exists
    // while this table is built. The messages keep %1 where the port's name belongs.
    QTest::newRow("silent") << "silent" << 3 << timeOut;
    // What arrived without a configuration line is told, control characters made visible.
    const QString arrived = QString::fromUtf8(
        "A placa enviou %2 linha(s) (%3 bytes), sem a linha de configuração de 32 bytes; a "
        "última: \"%4\"\n");
    // A third line that ends before the 32 bytes is no configuration string.
    QTest::newRow("short third line")
        << "short" << 3 << timeOut + arrived.arg("3", "80", "PY2TST    1505105075");
    // The greeting's two lines make 58 bytes with their line ends. The 20 characters of the short
    // row above add 22, giving its 80, so a line end counts as two bytes. The counts are filled in
    // before the text is joined to timeOut; done afterwards, the first argument would land in
    // timeOut's %1, the port.
    QTest::newRow("two lines only")
        << "two lines" << 3 << timeOut + arrived.arg("2", "58", "Firmware 1.0 pronto");
    QTest::newRow("an escape in a short third line")
        << "escape" << 3 << timeOut + arrived.arg("3", "66", QString::fromUtf8("A\u241B[2JB"));
    // Here a third line of full length did arrive, so it is no timeout: the settings are there but
    // do not load, which is status 4 and the number parser's own message.
    QTest::newRow("malformed third line") << "malformed" << 4 << "\"XX\" is an invalid integer.\n";
    QTest::newRow("hangs up while greeting") << "hangup" << 6 << lostLink;
}

void CliTest::readFailures()
{
    // The local name hides the member of the same name, which is why the simulated board is
    // reached through this-> in the rest of the function.
    QFETCH(QString, board);
    QFETCH(int, status);
    QFETCH(QString, message);
    if (board == "silent") {
        this->board->setSilent(true);
    } else if (board == "short") {
        // Twenty characters reach into the tolerance: 10 for the call sign, then 15, 05, 1, 0, 5
        // and the first three digits of 0750.
        this->board->setConfig(FakeBoard::defaultConfig.left(20));
    } else if (board == "two lines") {
        this->board->setSilent(true);
        // A silent board sends nothing by itself, so the test sends the greeting as soon as the
        // port is opened. The tool sees two proper lines and then waits in vain for the third.
        connect(this->board.get(), &FakeBoard::peerOpened, this,
                [this] { this->board->send(FakeBoard::greeting); });
    } else if (board == "escape") {
        this->board->setConfig("A\x1b[2JB");
    } else if (board == "malformed") {
        this->board->setMalformed(true);
    } else if (board == "hangup") {
        this->board->setSilent(true);
        // The greeting goes out before the line drops, so the tool is in the middle of a
        // conversation when the port disappears. That has to be told as a lost link at once, and
        // not as a board that took too long.
        connect(this->board.get(), &FakeBoard::peerOpened, this, [this] {
            this->board->send(FakeBoard::greeting);
            this->board->hangUp();
        });
    }
    const QString port = this->board->devicePath();
    const QString saved = dir->filePath("board.bk");
    // Most of these rows have to sit out the first timeout, hence 300 ms. The port is answered by
    // this same process, so that is ample for the lines that do come.
    const Result r = run({"read", port, "--out", saved}, {300, waitMs});
    QCOMPARE(r.status, status);
    QCOMPARE(r.err, QString(message).replace("%1", port));
    QCOMPARE(r.out, QString());
    // The output file must not be created before the settings have arrived and loaded. Otherwise a
    // failed read would leave an empty backup, or destroy a good one of the same name.
    QVERIFY(!QFile::exists(saved));
}

// --timeout gives the board that many seconds, whatever the program would wait otherwise.
void CliTest::timeoutOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("read") << QStringList{"read", "%port", "--timeout", "1"};
    QTest::newRow("write") << QStringList{"write", "%port", "--set", "beep=1", "--timeout=1"};
    QTest::newRow("beep") << QStringList{"beep", "%port", "3", "--timeout", "1"};
    QTest::newRow("reset") << QStringList{"reset", "%port", "--timeout", "1"};
}

void CliTest::timeoutOption()
{
    QFETCH(QStringList, arguments);
    board->setSilent(true);
    // The wait passed in is a whole day, 86400000 ms. The test can end only if --timeout really
    // replaces it, for the commands that just send something as well as for those that read first.
    const Result r =
        run(resolved(arguments, board->devicePath(), *dir), {24 * 3600 * 1000, waitMs});
    QCOMPARE(r.status, 3);
    QCOMPARE(r.err, timeOut.arg(board->devicePath()));
}

void CliTest::verboseShowsTheBoardsLines()
{
    // The escape character and the bracket fall on the two places of the beacon interval, right
    // after the ten of the call sign, so the line is long enough to be taken for a configuration
    // but its first number does not parse.
    board->setConfig("PY2TST    \x1b[2J105105075012041231011");
    const Result r = run({"read", board->devicePath(), "--verbose"});
    QCOMPARE(r.status, 4);  // the escape spoils the beacon interval's field
    QVERIFY2(
        r.err.startsWith(QString::fromUtf8("placa: VELMORA 1 - Controladora RX TX LINK\n"
                                           "placa: Firmware 1.0 pronto\n"
                                           "placa: PY2TST    \u241B[2J105105075012041231011\n")),
        qPrintable(r.err));
    // The visible sign for the escape character was checked above. This one looks at the whole of
    // standard error, so a raw escape in the message about the bad number would be found as well.
    QVERIFY2(!r.err.contains('\x1b'), qPrintable(r.err));
}

// A board that streams megabytes without a line end before it greets: the read-back still
// finds its line, and --verbose shows the endless line in pieces of what is kept of a line.
void CliTest::floodBeforeTheGreeting_data()
{
    QTest::addColumn<bool>("verbose");
    QTest::newRow("read") << false;
    QTest::newRow("read --verbose") << true;
}

void CliTest::floodBeforeTheGreeting()
{
    QFETCH(bool, verbose);
    constexpr qint64 flood = 6000000;
    board->setStreaming(flood);
    QStringList arguments{"read", board->devicePath()};
    if (verbose)
        arguments << "--verbose";
    const Result r = run(arguments);
    // Shows that the stream was really taken in full before the settings were found. Without it
    // the test would also pass if the board had greeted early.
    QCOMPARE(board->streamed(), flood);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, defaultLines.join('\n') + '\n');
    if (!verbose)
        return;
    const QStringList shown = r.err.split('\n', Qt::SkipEmptyParts);
    // Division rounded up, because the last piece is usually not full. As an example, with 4096
    // bytes kept of a line, 6000000 bytes would make 1464 full pieces and a last one with 3456, so
    // 1465 in all.
    const qsizetype pieces = (flood + qsizetype(kKeptLineBytes) - 1) / qsizetype(kKeptLineBytes);
    // The stream has no line end, so the first line of the greeting is glued to the last piece and
    // adds no line of its own. The two lines more are the firmware line and the configuration.
    QCOMPARE(shown.size(), pieces + 2);
    // The loop leaves out the last piece, which holds the remainder and the greeting's first line
    // and so has a length of its own.
    for (qsizetype i = 0; i + 1 < pieces; ++i)
        QCOMPARE(shown.at(i).size(), qsizetype(strlen("placa: ") + kKeptLineBytes));
    QVERIFY2(shown.at(pieces - 1).endsWith("VELMORA 1 - Controladora RX TX LINK"),
             qPrintable(shown.at(pieces - 1)));
    QCOMPARE(shown.at(pieces + 1), "placa: " + QString::fromLatin1(FakeBoard::defaultConfig));
}

// What the board sends between the steps of a conversation (while a message goes out, say) is
// taken as it comes and not piled up in the port; the next wait still finds its line in it.
void CliTest::floodBetweenStepsIsNotKept()
{
    // Works on the session itself and not through a command, because the test needs to stand
    // between two steps of a conversation and to look into the port there.
    board::Session session(board->devicePath(), waitMs);
    QVERIFY(session.open().ok());
    std::string line;
    // Uses up the configuration sent on opening. The one found at the end can then only be the one
    // announced behind the stream.
    QVERIFY(session.waitForSettings(waitMs, line).ok());
    constexpr qint64 flood = 8000000;
    board->setStreaming(flood);
    board->announce();  // after the stream
    // The event loop as a step runs it, not qWaitFor's naps, so that the stream flows.
    QTimer deadline;
    deadline.start(waitMs);
    while (board->streamed() < flood && deadline.isActive())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCOMPARE(board->streamed(), flood);
    QTest::qWait(50);  // the greeting behind it
    // Eight megabytes went by, and less than the length kept of one line may still wait in the
    // port. More would mean that a board that talks during a long step makes the program grow
    // without limit.
    QVERIFY2(session.port().ReadPending().size() < qsizetype(kKeptLineBytes),
             "what arrived between the steps waits in the port");
    // Emptied so that the comparison below cannot pass on the configuration left in it by the
    // first wait.
    line.clear();
    QVERIFY(session.waitForSettings(waitMs, line).ok());
    QCOMPARE(QByteArray::fromStdString(line), FakeBoard::defaultConfig);
}

// A relative name that names a file of the current folder is that file.
void CliTest::relativePortName()
{
    QVERIFY(QFile::link(board->devicePath(), dir->filePath("velmora")));
    const QString before = QDir::currentPath();
    // The current folder belongs to the whole process. It is put back right after the run and
    // before the checks, because a failing QCOMPARE leaves the function at once and the later
    // tests would then run inside a folder that cleanup() has removed.
    QVERIFY(QDir::setCurrent(dir->path()));
    const Result r = run({"read", "velmora"});
    QDir::setCurrent(before);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, defaultLines.join('\n') + '\n');
}

// The four commands that open a port have to fail alike: same status, same text. The write row
// names a valid change, so the port is the only thing left to complain about.
void CliTest::portNotOpened_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("read") << QStringList{"read", "%dir/gone-tty"};
    QTest::newRow("write") << QStringList{"write", "%dir/gone-tty", "--set", "beep=1"};
    QTest::newRow("beep") << QStringList{"beep", "%dir/gone-tty", "3"};
    QTest::newRow("reset") << QStringList{"reset", "%dir/gone-tty"};
}

void CliTest::portNotOpened()
{
    QFETCH(QStringList, arguments);
    const Result r = run(resolved(arguments, board->devicePath(), *dir));
    QCOMPARE(r.status, 2);
    QCOMPARE(r.err, notAccessible + told::gone.arg(dir->filePath("gone-tty")) + '\n');
    QCOMPARE(r.out, QString());
}

void CliTest::writeSendsTheConfiguration_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("fileBytes");
    QTest::addColumn<QByteArray>("sent");
    // The board holds FakeBoard::defaultConfig: PY2TST    1505105075012041231011.
    QTest::newRow("call sign") << QStringList{"--set", "call_sign=py2xyz"} << QByteArray()
                               << QByteArray("PY2XYZ    1505105075012041231011");
    // Only the named fields differ from the board's string: 05 becomes 07, the second COR digit 0
    // becomes 2 and the last flag 1 becomes 0. List values are given as their index and padded to
    // the width of the field.
    QTest::newRow("lists and a flag")
        << QStringList{"--set", "beep=7", "--set", "cor_link=2", "--set", "beacon_on=não"}
        << QByteArray() << QByteArray("PY2TST    1507125075012041231010");
    // The flags are the last four characters, in the order beep_on_link, rotating_beep,
    // repeater_disabled, beacon_on. The board's 1011 turns into 0101, with 0 and false for off,
    // sim and 1 for on.
    QTest::newRow("flags in every spelling")
        << QStringList{"--set",
                       "beep_on_link=0",
                       "--set",
                       "rotating_beep=sim",
                       "--set",
                       "repeater_disabled=false",
                       "--set=beacon_on=1"}
        << QByteArray() << QByteArray("PY2TST    1505105075012041230101");
    // The ends of the ranges are accepted and padded with zeros to the field's width: tolerance 5
    // goes out as 0005 and cooler 0 as 000. A missing zero would shift all the fields behind it.
    QTest::newRow("numbers at their limits")
        << QStringList{"--set", "beacon_interval=30", "--set", "max_tx=9",
                       "--set", "cooler=0",           "--set", "beep_tolerance=5",
                       "--set", "dtmf_password=9876", "--set", "beep=0"}
        << QByteArray() << QByteArray("PY2TST    3000109000500098761011");
    QTest::newRow("quietly") << QStringList{"--quiet", "--set", "cooler=7"} << QByteArray()
                             << QByteArray("PY2TST    1505105075000741231011");
    QTest::newRow("the last change of a key wins")
        << QStringList{"--set", "cooler=7", "--set", "cooler=8"} << QByteArray()
        << QByteArray("PY2TST    1505105075000841231011");
    QTest::newRow("file") << QStringList{"--file", "%file"}
                          << QByteArray("PY2FIL    3000201999900087650101")
                          << QByteArray("PY2FIL    3000201999900087650101");
    // A restore restores: the file's bytes go as they are, values outside the window's ranges
    // and lists included, and nothing of the board's is merged in.
    QTest::newRow("file, values outside the ranges, as they are")
        << QStringList{"--file", "%file"} << QByteArray("py2fil    45002009999-0587650101")
        << QByteArray("py2fil    45002009999-0587650101");
    QTest::newRow("file, beep outside the list, as it is")
        << QStringList{"--file=%file"} << QByteArray("PY2FIL    3025201999900087650101")
        << QByteArray("PY2FIL    3025201999900087650101");
    // The file has 34 bytes, so the warning about its size is expected, but the line end is not
    // part of the settings and must not reach the board.
    QTest::newRow("file with a line end: its 32 bytes")
        << QStringList{"--file", "%file"} << QByteArray("PY2FIL    3025201999900087650101\r\n")
        << QByteArray("PY2FIL    3025201999900087650101");
    // Index -1 clears the window's list, which then builds "-1": the window sends that too.
    QTest::newRow("file, no beep chosen")
        << QStringList{"--file", "%file"} << QByteArray("PY2FIL    30-1201999900087650101")
        << QByteArray("PY2FIL    30-1201999900087650101");
}

void CliTest::writeSendsTheConfiguration()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, fileBytes);
    QFETCH(QByteArray, sent);
    // A null array means that the row uses no file, which is not the same as an empty file. The
    // warning below makes the same distinction, so rows with --set expect none.
    const QString settings = fileBytes.isNull() ? QString() : file("wanted.bk", fileBytes);
    for (QString &argument : arguments)
        argument.replace("%file", settings);
    const Result r = run(QStringList{"write", board->devicePath()} + arguments);
    // A file that is not 32 bytes is sent only with a warning; --quiet leaves out success.
    const QString warning = fileBytes.isNull() || fileBytes.size() == 32
        ? QString()
        : QString::fromUtf8("Aviso: %1 tem %2 bytes, não os 32 de uma configuração.\n")
              .arg(settings)
              .arg(fileBytes.size());
    QCOMPARE(r.err, warning + (arguments.contains("--quiet") ? QString() : sentOk));
    QCOMPARE(r.status, 0);
    // The success message goes to standard error, which leaves standard output free for results
    // that a script may want to capture.
    QCOMPARE(r.out, QString());
    QCOMPARE(receivedBeforeAReset(), sent);  // all 32 bytes, in one piece, nothing added
}

void CliTest::writeChangesOnlyWhatIsNamed_data()
{
    QTest::addColumn<QByteArray>("onBoard");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QByteArray>("sent");
    // Interval 45, beep 25, COR 7/3, maximum TX 0: outside what the window's controls hold.
    const QByteArray outside("PY2TST    4525730075012041231011");
    // Ten characters change and 45, 25, 7, 3 and 0 go back untouched. Passing the whole
    // configuration through the window's ranges would turn the interval 45 into something allowed
    // and alter a board that the user only wanted to rename.
    QTest::newRow("call sign, the rest outside the ranges")
        << outside << QStringList{"call_sign=py2xyz"}
        << QByteArray("PY2XYZ    4525730075012041231011");
    QTest::newRow("cooler, the rest outside the ranges")
        << outside << QStringList{"cooler=5"} << QByteArray("PY2TST    4525730075000541231011");
    QTest::newRow("beep, the rest outside the ranges")
        << outside << QStringList{"beep=3"} << QByteArray("PY2TST    4503730075012041231011");
    // Bytes that load but that building would write otherwise stay as the board sent them.
    QTest::newRow("blank-padded tolerance and a lower-case call sign")
        << QByteArray("py2tst    1505105 75012041231011")
        << QStringList{"max_tx=2", "beep_on_link=0"}
        << QByteArray("py2tst    1505102 75012041230011");
    // The changes are applied one after the other, so cor_link ends at 2. Neither a refusal of the
    // repeated key nor the first value would give the string expected.
    QTest::newRow("a field named twice: the last value")
        << outside << QStringList{"cor_link=1", "cor_link=2"}
        << QByteArray("PY2TST    4525720075012041231011");
}

void CliTest::writeChangesOnlyWhatIsNamed()
{
    QFETCH(QByteArray, onBoard);
    QFETCH(QStringList, changes);
    QFETCH(QByteArray, sent);
    board->setConfig(onBoard);
    QStringList arguments{"write", board->devicePath()};
    for (const QString &change : changes)
        arguments << "--set" << change;
    const Result r = run(arguments);
    QCOMPARE(r.err, sentOk);
    QCOMPARE(r.status, 0);
    // The command has finished and what it sent is already on its way, so the board can go back to
    // its usual configuration before the reset that closes the record.
    board->setConfig(FakeBoard::defaultConfig);
    QCOMPARE(receivedBeforeAReset(), sent);
}

// --dry-run reads the board, tells what would change and what would go, and sends nothing.
void CliTest::dryRunSendsNothing()
{
    const Result r = run({"write", board->devicePath(), "--dry-run", "--set", "beep=7", "--set",
                          "call_sign=PY2XYZ"});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QString());
    // The differences come in the order of the settings, not in that of the command line, where
    // the beep was named first. The last line is the full string that a real write would send, and
    // settings that stay the same are not listed.
    QCOMPARE(r.out,
             QString::fromUtf8("Indicativo: PY2TST -> PY2XYZ\n"
                               "Beep Cortesia: Beep 5 -> Beep 7\n"
                               "PY2XYZ    1507105075012041231011\n"));
    QCOMPARE(receivedBeforeAReset(), QByteArray());
}

// Three writes, three copies of what the board held before each, named by time and call sign,
// none replacing another; --verbose names each.
void CliTest::writeKeepsTheBoardsSettingsFirst()
{
    const QString folder = dir->filePath("data/tarvek/placa");
    QStringList told;
    for (const QString &cooler : {"7", "8", "9"}) {
        QTRY_VERIFY_WITH_TIMEOUT(!board->isPeerOpen(), waitMs);
        const Result r =
            run({"write", board->devicePath(), "--verbose", "--set", "cooler=" + cooler});
        QCOMPARE(r.status, 0);
        const QStringList lines =
            r.err.split('\n').filter(QString::fromUtf8("cópia das configurações"));
        QCOMPARE(lines.size(), 1);
        told << lines.first().section(": ", 1);
    }
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    QCOMPARE(names.size(), 3);
    static const QRegularExpression name(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d(-0[23])? PY2TST\\.bk$");
    for (const QString &n : names) {
        QVERIFY2(name.match(n).hasMatch(), qPrintable(n));
        QFile copy(QDir(folder).filePath(n));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), FakeBoard::defaultConfig);  // the board never adopted them
        QCOMPARE(int(copy.permissions() & (QFile::ReadOther | QFile::ReadGroup)), 0);
    }
    QStringList toldNames;
    for (const QString &path : told)
        toldNames << QFileInfo(path).fileName();
    QCOMPARE(toldNames, names);  // in the order of the writes
    QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ExeOther),
             QFile::Permissions());
}

// A write whose copy cannot be kept sends nothing and says why; --no-backup writes without one.
void CliTest::unkeptBoardSettingsStopTheWrite_data()
{
    QTest::addColumn<QString>("inTheWay");  // a file where a folder of the copies should be
    QTest::addColumn<bool>("noBackup");
    // Files, not permissions: root writes through any permission.
    QTest::newRow("the folder's name is a file") << "data/tarvek/placa" << false;
    QTest::newRow("a parent's name is a file") << "data/tarvek" << false;
    QTest::newRow("--no-backup") << "data/tarvek/placa" << true;
}

void CliTest::unkeptBoardSettingsStopTheWrite()
{
    QFETCH(QString, inTheWay);
    QFETCH(bool, noBackup);
    QVERIFY(QDir(dir->path()).mkpath(QFileInfo(dir->filePath(inTheWay)).path()));
    file(inTheWay, "not a folder");
    QStringList arguments{"write", board->devicePath(), "--set", "cooler=7"};
    if (noBackup)
        arguments << "--no-backup";
    const Result r = run(arguments);
    if (noBackup) {
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, sentOk);
        QCOMPARE(receivedBeforeAReset(), QByteArray("PY2TST    1505105075000741231011"));
        return;
    }
    QCOMPARE(r.status, 10);
    QVERIFY2(r.err.startsWith(QString::fromUtf8(
                 "Nada foi enviado: as configurações atuais da placa não puderam ser guardadas "
                 "antes da gravação.\n")),
             qPrintable(r.err));
    QVERIFY2(r.err.endsWith("Use --no-backup para gravar sem guardá-las.\n"), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    QCOMPARE(receivedBeforeAReset(), QByteArray());
}

// --verify restarts the board and compares its greeting with what was sent: a board that keeps
// it passes; one that comes back with its old settings fails, with the fields as diff shows them.
void CliTest::verifiedWrite_data()
{
    QTest::addColumn<bool>("adopting");
    QTest::addColumn<bool>("comesBack");  // the board announces itself after the reset
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("lastErr");  // %1: the port
    QTest::newRow("a board that keeps it")
        << true << true << 0 << QString()
        << QString::fromUtf8("Conferido: a placa voltou com as configurações enviadas.\n");
    QTest::newRow("a board that does not")
        << false << true << 9
        << QString::fromUtf8("Indicativo: PY2XYZ -> PY2TST\nCooler: 7 -> 120\n")
        << QString::fromUtf8("A placa voltou com configurações diferentes das enviadas:\n");
    QTest::newRow("a board that does not come back") << true << false << 3 << QString() << timeOut;
}

void CliTest::verifiedWrite()
{
    QFETCH(bool, adopting);
    QFETCH(bool, comesBack);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, lastErr);
    board->setAdopting(adopting);
    if (!comesBack) {
        // It greets the open, and then never again.
        board->setSilent(true);
        connect(board.get(), &FakeBoard::peerOpened, board.get(), [this] { board->announce(); });
    }
    tarvekcli::Timeouts timeouts = patient;
    if (!comesBack)
        timeouts.readBackMs = 300;  // as readFailures: the greeting of the open comes at once
    const Result r = run({"write", board->devicePath(), "--verify", "--set", "call_sign=PY2XYZ",
                          "--set", "cooler=7"},
                         timeouts);
    QCOMPARE(r.status, status);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, sentOk + (comesBack ? lastErr : lastErr.arg(board->devicePath())));
    const QByteArray sent("PY2XYZ    1505105075000741231011");
    // The configuration, then the reset that makes the board tell what it holds.
    QCOMPARE(board->received(), sent + "RESET");
    QCOMPARE(board->config(), adopting ? sent : FakeBoard::defaultConfig);
}

// A club's model: --keep leaves the named fields as the board sent them, and --set goes over
// the file's bytes, last.
void CliTest::keptFieldsAndFileWithChanges_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("sent");
    const QByteArray model("PY2FIL    3000201999900087650101");
    QTest::newRow("file, call sign and password kept")
        << QStringList{"--file", "%file", "--keep", "call_sign,dtmf_password"}
        << QByteArray("PY2TST    3000201999900041230101");
    QTest::newRow("file and a change") << QStringList{"--set", "beep=9", "--file", "%file"}
                                       << QByteArray("PY2FIL    3009201999900087650101");
    QTest::newRow("file, a change and a kept field given twice")
        << QStringList{"--file", "%file", "--set", "cooler=5", "--keep", "beep", "--keep=cor_rx"}
        << QByteArray("PY2FIL    3005101999900587650101");
    QTest::newRow("changes and a kept password")
        << QStringList{"--set", "call_sign=PY2NEW", "--keep", "dtmf_password"}
        << QByteArray("PY2NEW    1505105075012041231011");
}

void CliTest::keptFieldsAndFileWithChanges()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, sent);
    const QString model = file("modelo.bk", "PY2FIL    3000201999900087650101");
    arguments.replaceInStrings("%file", model);
    const Result r = run(QStringList{"write", board->devicePath()} + arguments);
    QCOMPARE(r.err, sentOk);
    QCOMPARE(r.status, 0);
    QCOMPARE(receivedBeforeAReset(), sent);
}

// --log appends each line the board sent, with the local time it came, run after run.
void CliTest::logKeepsTheBoardsLines_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("greetings");  // how many times the board announced itself
    QTest::newRow("read") << QStringList{"read", "%port"} << 1;
    QTest::newRow("beep") << QStringList{"beep", "%port", "3"} << 1;
    QTest::newRow("reset, which waits for the board to come back")
        << QStringList{"reset", "%port"} << 2;
    QTest::newRow("write") << QStringList{"write", "%port", "--set", "beep=3"} << 1;
}

void CliTest::logKeepsTheBoardsLines()
{
    QFETCH(QStringList, command);
    QFETCH(int, greetings);
    const QString log = dir->filePath("placa.log");
    file("placa.log", "antes\n");  // appended to, never replaced
    for (int time = 0; time < 2; ++time) {
        QTRY_VERIFY_WITH_TIMEOUT(!board->isPeerOpen(), waitMs);
        const Result r =
            run(resolved(command, board->devicePath(), *dir) + QStringList{"--log", log});
        QCOMPARE(r.status, 0);
    }
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    QCOMPARE(lines.first(), QString("antes"));
    QCOMPARE(lines.last(), QString());  // every line ends
    const QStringList texts = untimed(lines.mid(1, lines.size() - 2));
    QStringList greeting =
        QString::fromLatin1(FakeBoard::greeting).split("\r\n", Qt::SkipEmptyParts);
    greeting << QString::fromLatin1(FakeBoard::defaultConfig);
    QStringList expected;
    for (int i = 0; i < 2 * greetings; ++i)
        expected << greeting;
    QCOMPARE(texts, expected);
}

// One run keeps at most the bound, then says once, in the file and to the user, that it stopped.
void CliTest::logIsBounded()
{
    const QString log = dir->filePath("placa.log");
    tarvekcli::Timeouts small = patient;
    small.logBytes = 120;  // the first two lines take 116 bytes with their times
    const Result r = run({"read", board->devicePath(), "--log", log}, small);
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.contains("o registro chegou a 120 bytes"), qPrintable(r.err));
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray kept = f.readAll();
    const QByteArrayList lines = kept.split('\n');
    QCOMPARE(lines.size(), 4);  // two lines of the board, the note, and nothing after the last end
    QVERIFY(lines[0].endsWith(FakeBoard::greeting.split('\r').first()));
    QVERIFY2(lines[2].endsWith("(registro interrompido: 120 bytes nesta execução)"),
             lines[2].constData());
    QVERIFY(kept.size() - lines[2].size() - 1 <= 120);
}

// A log that is no file (a folder here; a device or a pipe alike) is refused, and nothing sent.
void CliTest::logThatIsNoFileIsRefused()
{
    const Result r = run({"read", board->devicePath(), "--log", dir->path()});
    QCOMPARE(r.status, 4);
    QVERIFY2(r.err.contains(QString::fromUtf8("não de um arquivo")), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    QCOMPARE(receivedBeforeAReset(), QByteArray());
}

// What read prints in JSON, given back key by key, sends what the board holds: the keys agree.
void CliTest::everyReadKeyWritesBack()
{
    board->setConfig("PY2ABC    0300229000099900000100");
    const Result r = run({"read", board->devicePath(), "--json"});
    QCOMPARE(r.status, 0);
    const QJsonObject json = QJsonDocument::fromJson(r.out.toUtf8()).object();
    // All thirteen settings must be in the object. Without this check a key missing from the JSON
    // would show up only later, as a wrong byte in the string sent.
    QCOMPARE(json.size(), 13);
    QStringList arguments{"write", board->devicePath()};
    // The object gives its keys in alphabetical order, not in that of the string, so the test also
    // shows that the order of the assignments does not matter. Each value is turned back into the
    // text that --set expects; the password stays a string and keeps its four zeros.
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QJsonValue v = it.value();
        const QString value = v.isBool() ? QString(v.toBool() ? "true" : "false")
            : v.isDouble()               ? QString::number(v.toInt())
                                         : v.toString();
        arguments << "--set" << it.key() + '=' + value;
    }
    // The default differs from the configuration read in all thirteen settings, the four flags
    // being 1011 against 0100. A key that the write ignored would therefore leave the default's
    // value in the result and be noticed.
    board->setConfig(FakeBoard::defaultConfig);
    QTRY_VERIFY_WITH_TIMEOUT(!board->isPeerOpen(), waitMs);  // so that it greets the next open
    const Result w = run(arguments);
    QCOMPARE(w.err, sentOk);
    QCOMPARE(w.status, 0);
    QCOMPARE(receivedBeforeAReset(), QByteArray("PY2ABC    0300229000099900000100"));
}

void CliTest::refusedWriteSendsNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("fileBytes");
    QTest::addColumn<QString>("message");
    QTest::newRow("password of 3")
        << QStringList{"--set", "dtmf_password=123"} << QByteArray() << badPassword;
    QTest::newRow("password of 5")
        << QStringList{"--set", "dtmf_password=12345"} << QByteArray() << badPassword;
    // Eleven letters shift every field after the call sign: 33 bytes that do not load back.
    QTest::newRow("call sign of 11")
        << QStringList{"--set", "call_sign=PY2ABCDEFGH"} << QByteArray()
        << QString::fromUtf8("Erro na formulação da String de Configuração:\n"
                             "PY2ABCDEFGH1505105075012041231011\n");
    // The file ends after 27 bytes, with 876 where the password should have four digits. It gets
    // the warning about its size and then the password's own message, as if a short password had
    // been typed.
    QTest::newRow("file whose password is cut short")
        << QStringList{"--file", "%file"} << QByteArray("PY2FIL    30002019999000876")
        << badPassword;
    // The characters of the cooler's field are 00X. The file has its full 32 bytes, so no warning
    // precedes the parser's message.
    QTest::newRow("file that does not load")
        << QStringList{"--file", "%file"} << QByteArray("PY2FIL    3000201999900X87650101")
        << "\"00X\" is an invalid integer.\n";
    // Characters the 32 bytes cannot carry one byte each, or that cut the board's own line.
    const QString callSignOnly = QString::fromUtf8(
        "Indicativo só aceita letras sem acento, números e sinais do teclado, sem caracteres de "
        "controle!\n");
    QTest::newRow("call sign with a carriage return")
        << QStringList{"--set", "call_sign=PY2ABC\r"} << QByteArray()
        << callSignOnly + QString::fromUtf8("PY2ABC\u240D\n");
    // The valid beep comes first on purpose: a change that was already accepted must not go out
    // when a later one is refused.
    QTest::newRow("call sign with an escape")
        << QStringList{"--set", "beep=3", "--set", "call_sign=A\x1b[2JB"} << QByteArray()
        << callSignOnly + QString::fromUtf8("A\u241B[2JB\n");
    QTest::newRow("call sign with an accent")
        << QStringList{"--set", QString::fromUtf8("call_sign=PY2ÁBC")} << QByteArray()
        << callSignOnly + QString::fromUtf8("PY2ÁBC\n");
    // With the tab the password has exactly four characters and passes the check of its length, so
    // only the check of the characters themselves can refuse it.
    QTest::newRow("password with a tab")
        << QStringList{"--set", "dtmf_password=12\t4"} << QByteArray()
        << QString::fromUtf8("Senha Controle Remoto só aceita letras sem acento, números e "
                             "sinais do teclado, sem caracteres de controle!\n12\u24094\n");
    // The carriage return takes the place of a letter and the file keeps its 32 bytes, so its size
    // raises no warning. The text names the whole string, since a file is not checked setting by
    // setting as assignments are.
    QTest::newRow("file with a carriage return in the call sign")
        << QStringList{"--file", "%file"} << QByteArray("PY2\rIL    3000201999900087650101")
        << QString::fromUtf8("A String de Configuração tem caracteres que a placa não guarda "
                             "(acentos ou caracteres de controle)!\n"
                             "PY2\u240DIL    3000201999900087650101\n");
    // A damaged file of 28 bytes loads (the flags read as off), but is not 32 bytes to send.
    QTest::newRow("file of 28 bytes")
        << QStringList{"--file", "%file"} << QByteArray("PY2FIL    300020199990008765")
        << QString::fromUtf8("Erro na formulação da String de Configuração:\n"
                             "PY2FIL    300020199990008765\n");
    // A file's failure: its own text, then why on a line of its own.
    QTest::newRow("missing file") << QStringList{"--file", "%dir/none.bk"} << QByteArray()
                                  << QString::fromUtf8(
                                         "Unable to open file \"%dir/none.bk\".\n"
                                         "o arquivo não pôde ser aberto: não existe.\n");
    QTest::newRow("folder") << QStringList{"--file", "%dir"} << QByteArray()
                            << "Unable to open file \"%dir\".\n" + notAFile;
}

void CliTest::refusedWriteSendsNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, fileBytes);
    QFETCH(QString, message);
    const QString settings = fileBytes.isNull() ? QString() : file("wanted.bk", fileBytes);
    // A row without a file holds no %file, so the empty path is never used. The folder is put in
    // here and again in the expected message, because the table was built before the folder
    // existed.
    for (QString &argument : arguments)
        argument.replace("%file", settings).replace("%dir", dir->path());
    const Result r = run(QStringList{"write", board->devicePath()} + arguments);
    QCOMPARE(r.status, 4);
    const QString warning = fileBytes.isNull() || fileBytes.size() == 32
        ? QString()
        : QString::fromUtf8("Aviso: %1 tem %2 bytes, não os 32 de uma configuração.\n")
              .arg(settings)
              .arg(fileBytes.size());
    // The warning comes first because the size is known as soon as the file is read, before its
    // settings are looked at. It does not stop the command; the refusal after it does.
    QCOMPARE(r.err, warning + QString(message).replace("%dir", dir->path()));
    QCOMPARE(r.out, QString());
    QCOMPARE(receivedBeforeAReset(), QByteArray());
}

// A value refused for its setting leaves every setting as it was, not half changed.
void CliTest::refusedAssignmentChangesNothing_data()
{
    QTest::addColumn<QString>("assignment");
    QTest::newRow("number past its range") << "cooler=1000";
    // A parser that stopped at the first character that is no digit would take this as 12, which
    // lies inside the range.
    QTest::newRow("number, then letters") << "beep_tolerance=12x";
    QTest::newRow("list index past the items") << "beep=21";
    QTest::newRow("negative index") << "cor_link=-1";
    QTest::newRow("stepped below its range") << "beacon_interval=2";
    QTest::newRow("flag word unknown") << "beacon_on=talvez";
    QTest::newRow("no value") << "max_tx=";
    QTest::newRow("unknown key") << "volume=3";
    QTest::newRow("no equals sign") << "call_sign";
}

void CliTest::refusedAssignmentChangesNothing()
{
    QFETCH(QString, assignment);
    const configstring::BoardSettings before =
        configstring::parse(FakeBoard::defaultConfig.toStdString());
    configstring::BoardSettings settings = before;
    // The function takes the settings by reference and returns the error text, empty when the
    // assignment was made. The two checks after this one are needed because a text could be
    // returned after the settings had already been touched.
    QVERIFY(!board::applyAssignment(settings, assignment).isEmpty());
    // The built string shows that the values are still the same, and the lines below that they are
    // still shown the same.
    QCOMPARE(QByteArray::fromStdString(configstring::build(settings)), FakeBoard::defaultConfig);
    QCOMPARE(board::settingLines(settings), board::settingLines(before));
}

void CliTest::stalledWriteFails()
{
    // The line towards the board is full once the tool has the port, before the greeting.
    bool filled = false;
    connect(board.get(), &FakeBoard::peerOpened, this, [&] { filled = board->fillUntilStalled(); });
    // The first timeout is the generous one, so the greeting is certain to arrive; the second is
    // 300 ms, so what runs out is the sending of the 32 bytes into a line that takes no more.
    const Result r = run({"write", board->devicePath(), "--set", "beep=2"}, {waitMs, 300});
    // The precondition of the whole test: had the line still had room, the write would have gone
    // through and the status below would say nothing about stalls.
    QVERIFY2(filled, qPrintable(board->errorString()));
    QCOMPARE(r.status, 5);
    QCOMPARE(r.err,
             QString::fromUtf8("Falha ao enviar a configuração para a placa controladora!\n"
                               "Verifique as conexões usb/serial e se ela está ligada.\n"
                               "Porta: ")
                 + board->devicePath() + '\n');
}

void CliTest::hangUpDuringAWriteIsALoss()
{
    // Without this the board would send its own greeting on opening, and the tool could write
    // before the line was full. The handler fills the line first and only then announces the
    // board.
    board->setSilent(true);
    bool filled = false;
    connect(board.get(), &FakeBoard::peerOpened, this, [&] {
        filled = board->fillUntilStalled();
        board->announce();
        // Long after the tool has the greeting, long before its write would give up.
        board->hangUpAfter(500);
    });
    const QString port = board->devicePath();
    // The write may wait 20 seconds and the line drops after half a second. The two are so far
    // apart that status 6 can only come from noticing the hang-up, where a write that gave up
    // would end with 5.
    const Result r = run({"write", port, "--set", "beep=2"}, {waitMs, 20000});
    QVERIFY(filled);
    QCOMPARE(r.status, 6);
    QCOMPARE(r.err, lostLink.arg(port));
}

// A command whose bytes the port took, but whose line stopped before they had all left it (an
// adapter wedged), is no success: the close throws the rest away, and the board cannot have
// got the message. The close gives up after the bytes' time and its margin (shortened here).
void CliTest::lineThatStopsFailsTheSend_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("failed");
    const QString check = QString::fromUtf8(
        " para a placa controladora!\nVerifique as conexões usb/serial e se ela está ligada.\n"
        "Porta: %1\n");
    QTest::newRow("write") << QStringList{"write", "%port", "--set", "beep=2"}
                           << QString::fromUtf8("Falha ao enviar a configuração") + check;
    QTest::newRow("beep") << QStringList{"beep", "%port", "3"}
                          << QString::fromUtf8("Falha ao enviar o beep de teste") + check;
    QTest::newRow("reset, not waiting") << QStringList{"reset", "%port", "--no-wait"}
                                        << QString::fromUtf8("Falha ao enviar o reset") + check;
}

void CliTest::lineThatStopsFailsTheSend()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, failed);
    const QString port = board->devicePath();
    UnixSerialPort::TestDevice stopped;
    stopped.lineStuck = true;
    stopped.marginMs = 20;
    UnixSerialPort::setTestDevice(stopped);
    const Result r = run(resolved(arguments, port, *dir));
    const Result told = run(resolved(arguments, port, *dir) << "--verbose");
    UnixSerialPort::setTestDevice({});
    QCOMPARE(r.status, 5);
    QCOMPARE(r.err, failed.arg(port));
    QCOMPARE(r.out, QString());
    // --verbose says what the close did.
    QCOMPARE(told.status, 5);
    QVERIFY2(told.err.contains("porta: " + port + ": a linha não se esvaziou em ")
                 && told.err.contains(
                     QString::fromUtf8("o que o adaptador ainda tinha foi descartado ao fechar")),
             qPrintable(told.err));
    QVERIFY2(told.err.endsWith(failed.arg(port)), qPrintable(told.err));
}

void CliTest::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("sent");
    // The number always takes two digits on the wire, so 7 and 07 send the same eleven characters.
    // The rows for 0 and 20 are the ends of the range; usageErrors has -1 and 21.
    QTest::newRow("beep 7") << QStringList{"beep", "%port", "7"} << QByteArray("tocarbeep07");
    QTest::newRow("beep 07") << QStringList{"beep", "%port", "07"} << QByteArray("tocarbeep07");
    QTest::newRow("beep 0") << QStringList{"beep", "%port", "0"} << QByteArray("tocarbeep00");
    QTest::newRow("beep 20") << QStringList{"beep", "%port", "20"} << QByteArray("tocarbeep20");
    QTest::newRow("reset") << QStringList{"reset", "%port"} << QByteArray("RESET");
    QTest::newRow("reset, not waiting")
        << QStringList{"reset", "%port", "--no-wait"} << QByteArray("RESET");
}

void CliTest::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, sent);
    const Result r = run(resolved(arguments, board->devicePath(), *dir));
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, QString());
    // Sent once the board had announced itself, not while it restarted from the open.
    QCOMPARE(board->receivedWhileRestarting(), QByteArray());
    // The helper's own reset would itself be a fault if it were sent during the restart, so the
    // record of early bytes is looked at once more afterwards.
    QCOMPARE(receivedBeforeAReset(), sent);  // and nothing more
    QCOMPARE(board->receivedWhileRestarting(), QByteArray());
}

void CliTest::commandsWaitForTheBoard_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("board");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("sent");
    // A board that does not greet gets nothing at all, hence the empty array: both commands wait
    // for the greeting before they send.
    QTest::newRow("beep, board silent")
        << QStringList{"beep", "%port", "3"} << "silent" << 3 << QByteArray();
    QTest::newRow("reset, board silent")
        << QStringList{"reset", "%port"} << "silent" << 3 << QByteArray();
    // The reset went out, but the board never came back from it.
    QTest::newRow("reset, board not back")
        << QStringList{"reset", "%port"} << "silent after reset" << 3 << QByteArray("RESET");
    QTest::newRow("reset, board not back, not waiting")
        << QStringList{"reset", "%port", "--no-wait"} << "silent after reset" << 0
        << QByteArray("RESET");
}

void CliTest::commandsWaitForTheBoard()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, board);
    QFETCH(int, status);
    QFETCH(QByteArray, sent);
    if (board == "silent")
        this->board->setSilent(true);
    // Turns the board silent as soon as the reset has arrived, so it has greeted the opening but
    // gives no sign of life afterwards. In the rows with a silent board no RESET arrives and the
    // handler does nothing.
    connect(this->board.get(), &FakeBoard::dataReceived, this, [this] {
        if (this->board->received().contains("RESET"))
            this->board->setSilent(true);
    });
    const Result r = run(resolved(arguments, this->board->devicePath(), *dir), {300, waitMs});
    QCOMPARE(r.status, status);
    QCOMPARE(r.err, status == 0 ? QString() : timeOut.arg(this->board->devicePath()));
    // The record is read directly, because a silent board would let the helper's reset run into
    // its timeout. The comparison is repeated for a while since with --no-wait the command can be
    // over before the board has taken the bytes in.
    QTRY_COMPARE_WITH_TIMEOUT(this->board->received(), sent, waitMs);
}

void CliTest::showPrintsAFile()
{
    const QString saved = file("board.bk", FakeBoard::defaultConfig);
    const Result text = run({"show", saved});
    QCOMPARE(text.status, 0);
    QCOMPARE(text.out, defaultLines.join('\n') + '\n');
    QCOMPARE(text.err, QString());

    const Result json = run({"show", "--json", saved});
    QCOMPARE(json.status, 0);
    QCOMPARE(QJsonDocument::fromJson(json.out.toUtf8()).object(), defaultJson);

    // A damaged file that loads by accident is shown with a warning.
    const QString shortFile = file("short.bk", FakeBoard::defaultConfig.left(28));
    // The first 28 bytes end with the password, so the four flags are missing and everything
    // before them still parses. Showing such a file is allowed with a warning, while write refuses
    // one of the same length.
    const Result damaged = run({"show", shortFile});
    QCOMPARE(damaged.status, 0);
    QCOMPARE(damaged.err,
             QString::fromUtf8("Aviso: %1 tem 28 bytes, não os 32 de uma configuração.\n")
                 .arg(shortFile));

    // Control characters from a file never reach the terminal as they are.
    const QString escaped = file("escaped.bk", "A\x1b[2JB    1505105075012041231011");
    const Result shown = run({"show", escaped});
    QCOMPARE(shown.status, 0);
    QCOMPARE(shown.out.section('\n', 0, 0), QString::fromUtf8("Indicativo: A\u241B[2JB"));
    // The second place where text from a file is printed. A difference line puts the setting
    // together in its own way, so it has to replace the escape character as well.
    const Result differences = run({"diff", saved, escaped});
    QCOMPARE(differences.out, QString::fromUtf8("Indicativo: PY2TST -> A\u241B[2JB\n"));

    // The warning gives the file's real size, not what was read of it.
    const QString huge = file("huge.bk", FakeBoard::defaultConfig);
    // The default's 32 bytes stay at the beginning and zeros follow up to 10737418240 bytes. The
    // settings are still found, which works in reasonable time only because the rest of the file
    // is not read. The LL suffix matters: 10 << 30 does not fit an int.
    QVERIFY(QFile::resize(huge, 10LL << 30));  // sparse: takes no room
    const Result big = run({"show", huge});
    QCOMPARE(big.status, 0);
    QCOMPARE(big.out, defaultLines.join('\n') + '\n');
    QCOMPARE(big.err,
             QString::fromUtf8("Aviso: %1 tem 10737418240 bytes, não os 32 de uma configuração.\n")
                 .arg(huge));

    const QString bad = file("bad.bk", "PY2TST    XX05105075012041231011");
    const Result unloadable = run({"show", bad});
    QCOMPARE(unloadable.status, 4);
    QCOMPARE(unloadable.err, "\"XX\" is an invalid integer.\n");
    // All settings are loaded before the first line is printed, so a bad number leaves no partial
    // list behind.
    QCOMPARE(unloadable.out, QString());
}

void CliTest::diff_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::newRow("equal") << FakeBoard::defaultConfig << FakeBoard::defaultConfig << 0
                           << QString();
    // Padding differs, the settings do not.
    QTest::newRow("same settings, other bytes")
        << FakeBoard::defaultConfig << QByteArray("PY2TST    1505105075012041231011\r\n") << 0
        << QString();
    QTest::newRow("call sign") << FakeBoard::defaultConfig
                               << QByteArray("PY2XYZ    1505105075012041231011") << 0
                               << "Indicativo: PY2TST -> PY2XYZ\n";
    // The second string reads 15, 00, 2, 0, 5, 0750, 120, 4123 and the flags 1001. Beep, the
    // receiver's COR and the third flag differ, and the expected lines come in just that order.
    QTest::newRow("several") << FakeBoard::defaultConfig
                             << QByteArray("PY2TST    1500205075012041231001") << 0
                             << QString::fromUtf8(
                                    "Beep Cortesia: Beep 5 -> Sem Beep\n"
                                    "COR do Rádio RX da Repetidora: HIGH (1) quando ativo -> VOX - "
                                    "Detecção de Áudio\n"
                                    "Repetidor Desabilitado: sim -> não\n");
    // The tolerance reads 075X. The call sign differs too, but no difference may be printed when
    // one of the files does not load.
    QTest::newRow("b does not load")
        << FakeBoard::defaultConfig << QByteArray("PY2XYZ    1505105075X12041231011") << 4
        << QString();
}

void CliTest::diff()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(int, status);
    QFETCH(QString, out);
    const Result r = run({"diff", file("a.bk", a), file("b.bk", b)});
    QCOMPARE(r.status, status);
    QCOMPARE(r.out, out);
    // Standard error is empty exactly when both files loaded and both have 32 bytes. With the two
    // added bytes of a line end the comparison still succeeds, but not without a warning.
    QCOMPARE(r.err.isEmpty(), status == 0 && a.size() == 32 && b.size() == 32);
    if (b.size() != 32)
        QVERIFY2(r.err.startsWith(QString::fromUtf8("Aviso: ") + dir->filePath("b.bk")),
                 qPrintable(r.err));
    // For scripts: 7 when the settings differ, 4 still for a file that does not load.
    const Result checked =
        run({"diff", "--exit-code", dir->filePath("a.bk"), dir->filePath("b.bk")});
    // Status 4 wins over the comparison. Otherwise the printed text decides: nothing printed means
    // equal and 0, any line at all means 7. Without the option the same difference ends with 0, as
    // checked above.
    QCOMPARE(checked.status, status != 0 ? status : out.isEmpty() ? 0 : 7);
    QCOMPARE(checked.out, out);
}

// A shell command line, with the event loop turning for the board meanwhile; its exit status.
int CliTest::shell(const QString &script, const QStringList &arguments,
                   const QProcessEnvironment &environment)
{
    QProcess sh;
    sh.setProcessEnvironment(environment);
    QSignalSpy finished(&sh, &QProcess::finished);
    // With -c the first argument after the script becomes $0, so the second "sh" fills that place
    // and the caller's arguments begin at $1.
    sh.start("sh", QStringList{"-c", script, "sh"} + arguments);
    // The spy's wait turns the event loop, which the board needs to answer the program inside the
    // script. A plain waitForFinished would block it and the two would wait for each other. The
    // result -1 stands for no start, no end in time or a crash, and matches no status that a test
    // expects.
    if (!sh.waitForStarted(waitMs) || !finished.wait(30000))
        return -1;
    lastErr = QString::fromUtf8(sh.readAllStandardError());
    return sh.exitStatus() == QProcess::NormalExit ? sh.exitCode() : -1;
}

// Whatever happens to standard output, the file is saved first; output that is lost is a
// failure with its own status.
void CliTest::outputThatCannotBeWritten()
{
    const QString saved = dir->filePath("site.bk");
    const QStringList arguments{TARVEK_CLI, board->devicePath(), saved};
    // The reader is gone before anything is printed: the program dies of SIGPIPE then.
    shell("\"$1\" read \"$2\" --out \"$3\" | true", arguments);
    // The status of the pipeline is that of true, so it tells nothing about the tool and is not
    // checked. What counts is the file: it has to be complete although the program may have died
    // while printing.
    QFile f(saved);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), FakeBoard::defaultConfig);
    f.close();

    QTRY_VERIFY_WITH_TIMEOUT(!board->isPeerOpen(), waitMs);
    // Writes to /dev/full fail as on a full disk. Output is buffered, so the error may show up
    // only when it is flushed at the end, and the program has to look there before it picks its
    // status.
    QCOMPARE(shell("\"$1\" read \"$2\" >/dev/full", arguments), 8);
    QVERIFY2(lastErr.contains(QString::fromUtf8("não foi possível escrever na saída padrão")),
             qPrintable(lastErr));
    QCOMPARE(shell("\"$1\" show \"$3\" >/dev/full", arguments), 8);
    // The counterpart to the line above: the same command with a device that accepts everything
    // ends with 0, so the 8 comes from the failed write and not from the redirection.
    QCOMPARE(shell("\"$1\" show \"$3\" >/dev/null", arguments), 0);
}

// The README's backup script, as it stands there, against the simulated board.
void CliTest::readmeBackupExample()
{
    QFile readme(TARVEK_README);
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype begin = text.indexOf("#!/bin/sh\n# repeater-backup");
    QVERIFY(begin >= 0);
    // Cuts the script out of the text from its first line to the fence that closes the block. An
    // example that no longer works, or whose first two lines have changed, fails this test.
    const QString script = text.mid(begin, text.indexOf("```", begin) - begin);

    const QString backups = dir->filePath("backups");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("REPEATER_PORT", board->devicePath());
    environment.insert("REPEATER_BACKUPS", backups);
    // The script calls the tool by its bare name. With the folder of the built program in front,
    // that one is found before a copy installed on the machine.
    environment.insert("PATH",
                       QFileInfo(TARVEK_CLI).absolutePath() + ':' + environment.value("PATH"));
    const QString last = backups + "/last.bk";
    // A missing file gives a text that no configuration equals, so the comparison fails with a
    // readable value in place of an empty one.
    auto contents = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    };
    // Counts the copies whose names begin with a 2, as those with a date do. last.bk and new.bk do
    // not match the pattern.
    auto dated = [&] { return QDir(backups).entryList({"2*.bk"}, QDir::Files).size(); };
    auto settle = [&] { QTRY_VERIFY_WITH_TIMEOUT(!board->isPeerOpen(), waitMs); };

    QCOMPARE(shell(script, {}, environment), 0);
    QCOMPARE(contents(last), FakeBoard::defaultConfig);
    QCOMPARE(dated(), 1);

    // Nothing changed: no new copy, and no new.bk left behind.
    settle();
    QCOMPARE(shell(script, {}, environment), 0);
    QCOMPARE(dated(), 1);
    QVERIFY(!QFile::exists(backups + "/new.bk"));

    // A damaged last backup is no reason to throw the board's settings away.
    QFile damaged(last);
    QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The call sign is whole but the interval is XX, so the file does not load. The script then
    // cannot compare old and new, and has to keep the new settings all the same.
    damaged.write("PY2TST    XX");
    damaged.close();
    settle();
    QCOMPARE(shell(script, {}, environment), 0);
    QVERIFY2(lastErr.contains("does not load"), qPrintable(lastErr));
    QCOMPARE(contents(last), FakeBoard::defaultConfig);

    // A change is kept; a restore sends the last backup back.
    const QByteArray changed("PY2NEW    1505105075012041231011");
    board->setConfig(changed);
    settle();
    QCOMPARE(shell(script, {}, environment), 0);
    QCOMPARE(contents(last), changed);
    // Puts the old settings back on the board. The bytes it then receives can only come from the
    // last backup and not from what it already held.
    board->setConfig(FakeBoard::defaultConfig);
    settle();
    // The record is emptied so that it holds the restore alone when it is compared below.
    board->clearReceived();
    QCOMPARE(shell(script, {"restore"}, environment), 0);
    QCOMPARE(receivedBeforeAReset(), changed);
}

// The real program: main(), its streams and its exit status.
void CliTest::program_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Uso: tarvek-cli COMANDO" << QString();
    QTest::newRow("read") << QStringList{"read", "%port"} << 0 << defaultLines.join('\n') + '\n'
                          << QString();
    QTest::newRow("read a missing port")
        << QStringList{"read", "%dir/gone-tty"} << 2 << QString() << notAccessible;
}

void CliTest::program()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess cli;
    // Created before the program starts, so that an end that comes very quickly is still recorded.
    QSignalSpy finished(&cli, &QProcess::finished);
    cli.start(TARVEK_CLI, resolved(arguments, board->devicePath(), *dir));
    QVERIFY2(cli.waitForStarted(waitMs), qPrintable(cli.errorString()));
    // The board lives on this thread's event loop, which must keep turning meanwhile.
    QVERIFY(finished.wait(waitMs));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), status);
    const QString printed = QString::fromUtf8(cli.readAllStandardOutput());
    const QString told = QString::fromUtf8(cli.readAllStandardError());
    // Every text starts with the empty text, so an empty expectation would accept anything. It is
    // therefore read as a demand for an empty stream, here and for standard error below.
    QVERIFY2(out.isEmpty() ? printed.isEmpty() : printed.startsWith(out), qPrintable(printed));
    QVERIFY2(err.isEmpty() ? told.isEmpty() : told.startsWith(err), qPrintable(told));
}

// The shell hands the program the name's bytes as they are; so does the test, through it.
void CliTest::fileNameThatIsNoUtf8()
{
    // The byte 0xE7 opens a sequence of three bytes in UTF-8, and the full stop after it cannot
    // continue one, so the name has no valid decoding. The path is kept as bytes for that reason;
    // a QString made from it would not lead back to the same name.
    const QByteArray name = QFile::encodeName(dir->path()) + "/x-\xe7.bk";
    const auto runInShell = [&](const QString &script) {
        QProcess cli;
        QSignalSpy finished(&cli, &QProcess::finished);
        // The tool takes the place of $0 here, so the device is $1 and the folder $2. In the
        // scripts below printf makes the byte from its octal form, 347, which is 0xE7.
        cli.start("sh", {"-c", script, TARVEK_CLI, board->devicePath(), dir->path()});
        return cli.waitForStarted(waitMs) && finished.wait(waitMs)
            && cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0;
    };
    QVERIFY(runInShell("\"$0\" read \"$1\" --out \"$2/$(printf 'x-\\347.bk')\" >/dev/null"));
    struct stat info;
    // Asks the system for the exact bytes. A tool that had replaced the stray byte on the way
    // would have saved without complaint, but under another name.
    QVERIFY2(::stat(name.constData(), &info) == 0, "no file of that very name");
    QVERIFY(runInShell("\"$0\" show \"$2/$(printf 'x-\\347.bk')\" >/dev/null"));
    // Qt's own file functions could not remove it.
    QCOMPARE(::unlink(name.constData()), 0);
}

// Root would otherwise have turned the machine's /dev/null, or a pipe, into a settings file.
void CliTest::readReplacesNothingButAFile()
{
    const QString pipe = dir->filePath("pipe.bk");
    // A pipe nobody reads from is the hard case: opening it for writing in the usual way would
    // hang until a reader came. The refusal has to come from the kind of file, before any such
    // opening.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    const Result r = run({"read", board->devicePath(), "--out", pipe});
    QCOMPARE(r.status, 4);
    QCOMPARE(r.err, "Unable to create file \"" + pipe + "\".\n" + notAFile);
    struct stat info;
    QCOMPARE(::lstat(QFile::encodeName(pipe).constData(), &info), 0);
    // A save that writes a new file and gives it the name would have removed the pipe. The name
    // has to stand for a pipe still, and lstat looks at the name itself without following a link
    // put in its place.
    QVERIFY(S_ISFIFO(info.st_mode));
}

// Sets up a QCoreApplication, which brings the event loop that the board, the timers and the
// processes need without any window system.
QTEST_GUILESS_MAIN(CliTest)
#include "cli_test.moc"
