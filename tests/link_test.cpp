// The board link through the real window: connecting (one port or the chooser), the console,
// the read-back watchdog and the three commands, against a simulated board on a
// pseudo-terminal. The watchdog's tick is shortened; nothing here waits on the clock.

#include "serial/lazserial.h"
#include "serial/port_enumeration.h"
#include "serial/unix_serial_port.h"
#include "ui/main_window/accessible/announcer.h"
#include "ui/main_window/config_controls.h"
#include "support/link_state.h"
#include "support/messages.h"
#include "support/modal.h"
#include "support/timed_lines.h"
#include "tools/fake_board.h"
#include "ui/application.h"
#include "ui/main_window/main_window.h"
#include "ui/port_chooser/port_chooser.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// What follows notAccessible for a port whose device is not there (any more).
const QString goneCause = "\n" + told::gone.arg("%port");
const int tickMs = 50;  // short, yet far longer than the simulated board needs to greet

QString boardSettingsShown()
{
    TfrmPrincipal &w = *frmPrincipal;
    return QStringList{w.edtIndicativo->text(), w.edtBeaconIntervalo->text(),
                       QString::number(w.beep->currentIndex()), w.edtTolerancia->text(),
                       w.senha->text()}
        .join('|');
}
// One of the three commands, as the user gives it.
void issue(const QString &command)
{
    if (command == "send")
        frmPrincipal->Button3->click();
    else if (command == "tocar")
        frmPrincipal->Button2->click();
    else
        frmPrincipal->MenuItem3->trigger();
}

const QString fakeBoardShown = "PY2TST|15|5|750|4123";
const QString startUpShown = "N0CALL|10|1|500|6831";

}  // namespace

class LinkTest : public QObject {
    Q_OBJECT
private:
    std::vector<std::unique_ptr<FakeBoard>> boards;
    QTemporaryDir scratch;
    QStringList ports;
    std::unique_ptr<QTemporaryDir> dataHome;  // the user's data folder, a new one each test

    QString backupFolder() const { return dataHome->filePath("tarvek/placa"); }
    QStringList backups() const { return QDir(backupFolder()).entryList(QDir::Files, QDir::Name); }
    QByteArray backup(const QString &name) const
    {
        QFile f(QDir(backupFolder()).filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
    }
    // "6. Gravar Novas Configs Na Placa" clicked, and its box answered: the box's text.
    QString writeFromTheWindow()
    {
        ModalAnswerer answers;
        answers.pressOnNextBox();
        frmPrincipal->Button3->click();
        if (!answers.waitAllAnswered() || answers.boxes.size() != 1)
            return "(no box)";
        return answers.boxes[0].text;
    }

    FakeBoard *addBoard()
    {
        boards.push_back(std::make_unique<FakeBoard>());
        FakeBoard *b = boards.back().get();
        if (!b->isValid())
            qFatal("no pseudo-terminal: %s", qPrintable(b->errorString()));
        ports << b->devicePath();
        return b;
    }
    // A name in the enumeration whose device cannot be opened.
    QString addMissingPort()
    {
        const QString path = scratch.filePath("gone-tty");
        ports << path;
        return path;
    }
    // Connects to a single board and waits until its settings are shown.
    FakeBoard *linkToBoard()
    {
        FakeBoard *b = addBoard();
        frmPrincipal->Button1->click();
        if (!QTest::qWaitFor([] { return linkState() == Link::Linked; }, 10000))
            qFatal("board never linked");
        return b;
    }
    // What the board has received once a marker sent through the window's link after it has
    // arrived: all that the commands before it sent, and nothing that a late write could add.
    QByteArray receivedBeforeFence(FakeBoard *b)
    {
        static const QByteArray fence = "#fence#";
        frmPrincipal->LazSerial1->WriteText(fence);
        if (!QTest::qWaitFor([&] { return b->received().endsWith(fence); }, 10000))
            return "(the fence never arrived) " + b->received();
        return b->received().chopped(fence.size());
    }
    // With the link closed, asks for a reset from an event queued behind whatever the loss left
    // pending, and answers the "connect first" box it gives: a box that came late is then
    // counted in answers.boxes before it, or in answers.unexpected. Returns whether the fence
    // box came, last.
    bool fenceBoxes(ModalAnswerer &answers)
    {
        const int before = int(answers.boxes.size());
        answers.pressOnNextBox();
        QTimer::singleShot(0, frmPrincipal->MenuItem3, &QAction::trigger);
        return answers.waitAllAnswered() && answers.boxes.size() == before + 1
            && answers.boxes.last().text == told::connectFirst;
    }

private slots:
    void init()
    {
        dataHome = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", dataHome->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", dataHome->filePath("config").toLocal8Bit());
        ports.clear();
        SetPortListerForTests([this] { return ports; });
        CreateWindows();
        frmPrincipal->Timer1->setInterval(tickMs);
        frmPrincipal->show();
        frmPrincipal->ReadTicks = 0;
    }
    void cleanup()
    {
        const int disagreements = takeViewDisagreements();
        DestroyWindows();
        boards.clear();
        SetPortListerForTests({});
        QCOMPARE(disagreements, 0);
    }

    // The link's state machine, each row one road from "1. Conectar".
    void connecting_data()
    {
        QTest::addColumn<QStringList>("portKinds");  // board, silent, short, malformed, missing
        QTest::addColumn<int>("choose");             // chooser: index to pick, -1 none
        QTest::addColumn<QStringList>("messages");   // "%port" stands for the last port
        QTest::addColumn<Link>("finalState");
        QTest::addColumn<QString>("shown");
        QTest::newRow("board answers")
            << QStringList{"board"} << -1 << QStringList{} << Link::Linked << fakeBoardShown;
        QTest::newRow("silent board times out")
            << QStringList{"silent"} << -1 << QStringList{told::timeOut.arg("%port")} << Link::Idle
            << startUpShown;
        QTest::newRow("third line completed later")
            << QStringList{"short"} << -1 << QStringList{} << Link::Linked << fakeBoardShown;
        QTest::newRow("malformed third line")
            << QStringList{"malformed"} << -1
            << QStringList{"\"XX\" is an invalid integer.\n\nPress OK to ignore and risk data "
                           "corruption.\nPress Abort to kill the program."}
            << Link::Linked << startUpShown;
        QTest::newRow("no port") << QStringList{} << -1 << QStringList{told::noPort} << Link::Idle
                                 << startUpShown;
        QTest::newRow("single port fails, countdown ends it")
            << QStringList{"missing"} << -1
            << QStringList{told::notAccessible + goneCause, told::timeOut.arg("%port")}
            << Link::Idle << startUpShown;
        QTest::newRow("chooser, second port chosen")
            << QStringList{"silent", "board"} << 1 << QStringList{} << Link::Linked
            << fakeBoardShown;
        QTest::newRow("chooser, nothing chosen")
            << QStringList{"board", "board"} << -1 << QStringList{} << Link::Idle << startUpShown;
        QTest::newRow("chooser, chosen port fails")
            << QStringList{"board", "missing"} << 1 << QStringList{told::notAccessible + goneCause}
            << Link::Idle << startUpShown;
    }
    void connecting()
    {
        QFETCH(QStringList, portKinds);
        QFETCH(int, choose);
        QFETCH(QStringList, messages);
        QFETCH(Link, finalState);
        QFETCH(QString, shown);

        QString lastPort;
        for (const QString &kind : portKinds) {
            if (kind == "missing") {
                lastPort = addMissingPort();
                continue;
            }
            FakeBoard *b = addBoard();
            lastPort = b->devicePath();
            b->setSilent(kind == "silent");
            b->setMalformed(kind == "malformed");
            if (kind == "short") {
                b->setShortThirdLine(20);
                connect(b, &FakeBoard::peerOpened, b,
                        [b] { QTimer::singleShot(5 * tickMs, b, [b] { b->sendRest(); }); });
            }
        }
        if (portKinds.size() > 1)
            lastPort = ports.at(choose < 0 ? 0 : choose);

        ModalAnswerer answers;
        QStringList chooserItems;
        if (portKinds.size() > 1) {
            answers.handleNext([&chooserItems, choose](QWidget *modal) {
                auto *chooser = qobject_cast<TForm1 *>(modal);
                QVERIFY(chooser);
                QCOMPARE(chooser->portas->currentIndex(), -1);
                for (int i = 0; i < chooser->portas->count(); ++i)
                    chooserItems << chooser->portas->itemText(i);
                chooser->portas->setCurrentIndex(choose);
                // "OK" waits for a port; with none chosen the chooser can only be closed.
                QCOMPARE(chooser->Button1->isEnabled(), choose >= 0);
                if (choose >= 0)
                    chooser->Button1->click();
                else
                    chooser->close();
            });
        }
        for (int i = 0; i < messages.size(); ++i)
            answers.pressOnNextBox(QMessageBox::Ok);

        frmPrincipal->Button1->click();
        QVERIFY(answers.waitAllAnswered(15000));
        QTRY_COMPARE_WITH_TIMEOUT(linkState(), finalState, 10000);

        QStringList seen;
        for (const SeenBox &box : answers.boxes)
            seen << box.text;
        QStringList expected;
        for (const QString &m : messages)
            expected << QString(m).replace("%port", lastPort);
        QCOMPARE(seen, expected);
        QCOMPARE(answers.unexpected, QStringList());
        if (portKinds.size() > 1)
            QCOMPARE(chooserItems, ports);
        QCOMPARE(boardSettingsShown(), shown);
        // The port last opened, or tried, stays named, for the time-out message among others.
        if (portKinds.size() == 1 || choose != -1)
            QCOMPARE(frmPrincipal->LazSerial1->Device, lastPort);
    }

    // What a screen reader is told of the read-back, beyond the boxes: its start, and its end
    // with the call sign read; a board that stays silent ends in the time-out box alone.
    void readBackIsAnnounced_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("announced");
        QTest::newRow("board answers")
            << "board"
            << QStringList{"Lendo dados da placa",
                           "Configurações lidas da placa. Indicativo PY2TST"};
        QTest::newRow("silent board")
            << "silent"
            << QStringList{"Lendo dados da placa", "ainda lendo, 5 s", "ainda lendo, 10 s"};
    }
    void readBackIsAnnounced()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, announced);
        QSignalSpy told(frmPrincipal->announcer(), &Announcer::announced);
        addBoard()->setSilent(kind == "silent");
        ModalAnswerer answers;
        if (kind == "silent")
            answers.pressOnNextBox();
        frmPrincipal->Button1->click();
        QTRY_COMPARE_WITH_TIMEOUT(linkState(), kind == "silent" ? Link::Idle : Link::Linked, 10000);
        QStringList texts;
        for (const QList<QVariant> &call : told)
            texts << call.at(0).toString();
        QCOMPARE(texts, announced);
    }

    void failedOpenEnablesConnectAtFirstTick()
    {
        const QString missing = addMissingPort();
        ModalAnswerer answers;
        answers.pressOnNextBox();
        frmPrincipal->Timer1->setInterval(60000);  // ticks by hand below
        frmPrincipal->Button1->click();
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(linkState(), Link::OpenFailed);
        QVERIFY(!frmPrincipal->Button1->isEnabled());
        frmPrincipal->Timer1Timer(frmPrincipal->Timer1);
        QCOMPARE(linkState(), Link::CountingDown);
        QVERIFY(frmPrincipal->Button1->isEnabled());
        QVERIFY(!frmPrincipal->Label12->isHidden());
        QCOMPARE(frmPrincipal->ReadTicks, 1);
        // Ticks 2 to 10 change nothing; the 11th ends the attempt naming the port.
        for (int tick = 2; tick <= 10; ++tick)
            frmPrincipal->Timer1Timer(frmPrincipal->Timer1);
        QVERIFY(!frmPrincipal->Label12->isHidden());
        answers.pressOnNextBox();
        frmPrincipal->Timer1Timer(frmPrincipal->Timer1);
        QCOMPARE(answers.boxes.last().text, told::timeOut.arg(missing));
        QCOMPARE(linkState(), Link::Idle);
        QCOMPARE(frmPrincipal->ReadTicks, 0);
    }

    // A line left in the console by an earlier attempt is never taken for this board's.
    void staleLineIgnoredAndCountRestarted()
    {
        FakeBoard *first = addBoard();
        first->setConfig("PY9OLD    1505105075012041231011");
        ModalAnswerer answers;
        frmPrincipal->Button1->click();
        QTRY_COMPARE(linkState(), Link::Linked);
        QCOMPARE(frmPrincipal->edtIndicativo->text(), QString("PY9OLD"));
        DestroyWindows();  // end of that session; the console of the next one starts full
        CreateWindows();
        frmPrincipal->Timer1->setInterval(tickMs);
        frmPrincipal->Memo1->clear();
        frmPrincipal->Memo1->appendText("line 0\nline 1\nPY9OLD    1505105075012041231011\n");

        ports.clear();
        FakeBoard *silent = addBoard();
        silent->setSilent(true);
        frmPrincipal->ReadTicks = 7;  // left over from an earlier failed attempt
        frmPrincipal->Button1->click();
        QCOMPARE(linkState(), Link::Reading);
        QCOMPARE(frmPrincipal->ReadTicks, 0);
        answers.pressOnNextBox();
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(answers.boxes.last().text, told::timeOut.arg(silent->devicePath()));
        QCOMPARE(frmPrincipal->edtIndicativo->text(), QString("N0CALL"));
        QCOMPARE(linkState(), Link::Idle);
    }

    void consoleShowsEverythingInOrder()
    {
        FakeBoard *b = addBoard();
        b->setSlow(true);  // 3 bytes every 20 ms: the greeting needs more than ten short ticks
        frmPrincipal->Timer1->setInterval(1000);
        ModalAnswerer answers;
        frmPrincipal->Button1->click();
        QTRY_COMPARE_WITH_TIMEOUT(linkState(), Link::Linked, 10000);
        b->send("a\rb\r");
        b->send("\nc\xC3");
        b->send("\x87\n");
        const QString expected = QString::fromUtf8(FakeBoard::greeting + FakeBoard::defaultConfig
                                                   + "\r\na\rb\r\nc\xC3\x87\n")
                                     .replace("\r\n", "\n")
                                     .replace('\r', '\n');
        QTRY_COMPARE_WITH_TIMEOUT(frmPrincipal->Memo1->toPlainText(), expected, 10000);
        QCOMPARE(answers.unexpected, QStringList());
    }

    void consoleFollowsTheNewestUnlessScrolledUp()
    {
        FakeBoard *b = linkToBoard();
        QByteArray lots;
        for (int i = 0; i < 200; ++i)
            lots += "linha " + QByteArray::number(i) + "\r\n";
        b->send(lots);
        QScrollBar *bar = frmPrincipal->Memo1->verticalScrollBar();
        QTRY_VERIFY(frmPrincipal->Memo1->toPlainText().contains("linha 199"));
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        bar->setValue(0);  // the user scrolls up to read
        b->send("mais uma\r\n");
        QTRY_VERIFY(frmPrincipal->Memo1->toPlainText().contains("mais uma"));
        QCOMPARE(bar->value(), 0);
    }

    void commandBytesOnTheWire_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("beepIndex");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("Sem Beep") << "tocar" << 0 << QByteArray("tocarbeep00");
        QTest::newRow("Beep 7") << "tocar" << 7 << QByteArray("tocarbeep07");
        QTest::newRow("Beep 20") << "tocar" << 20 << QByteArray("tocarbeep20");
        QTest::newRow("nothing selected") << "tocar" << -1 << QByteArray("tocarbeep-1");
        QTest::newRow("reset") << "reset" << 1 << QByteArray("RESET");
        QTest::newRow("configuration")
            << "send" << 1 << QByteArray("PY2TST    1501105075012041231011");
    }
    void commandBytesOnTheWire()
    {
        QFETCH(QString, command);
        QFETCH(int, beepIndex);
        QFETCH(QByteArray, wire);
        FakeBoard *b = linkToBoard();
        frmPrincipal->beep->setCurrentIndex(beepIndex);
        b->clearReceived();
        ModalAnswerer answers;
        if (command == "send")
            answers.pressOnNextBox();
        QSignalSpy told(frmPrincipal->announcer(), &Announcer::announced);
        issue(command);
        QTRY_COMPARE(b->received(), wire);
        // The beep and the reset have no box: a screen reader is told once they went.
        const QString announcement = command == "tocar" ? "Beep enviado"
            : command == "reset"                        ? "Reset enviado"
                                                        : QString();
        if (!announcement.isEmpty()) {
            QTRY_COMPARE(told.size(), 1);
            QCOMPARE(told.at(0).at(0).toString(), announcement);
        }
        QCOMPARE(receivedBeforeFence(b), wire);  // nothing follows the message
        QCOMPARE(answers.boxes.size(), command == "send" ? 1 : 0);
        if (command == "send")
            QCOMPARE(answers.boxes[0].text, told::sent);
        QCOMPARE(answers.unexpected, QStringList());
        QCOMPARE(linkState(), Link::Linked);
    }

    // Each write keeps first what the board sent at this connection, in a new file.
    void writeKeepsTheBoardsSettingsFirst()
    {
        FakeBoard *b = linkToBoard();
        b->clearReceived();
        frmPrincipal->edtIndicativo->setText("PY2NEW");
        QCOMPARE(writeFromTheWindow(), told::sent);
        QCOMPARE(writeFromTheWindow(), told::sent);
        const QStringList names = backups();
        QCOMPARE(names.size(), 2);
        for (const QString &name : names) {
            QVERIFY2(name.endsWith(" PY2TST.bk"), qPrintable(name));
            QCOMPARE(backup(name), FakeBoard::defaultConfig);
        }
        QCOMPARE(receivedBeforeFence(b),
                 QByteArray("PY2NEW    1505105075012041231011").repeated(2));
    }

    // No copy, no write: the user is told why and nothing goes to the board.
    void unkeptBoardSettingsStopTheWrite()
    {
        FakeBoard *b = linkToBoard();
        b->clearReceived();
        QVERIFY(QDir().mkpath(dataHome->filePath("tarvek")));
        QFile inTheWay(backupFolder());
        QVERIFY(inTheWay.open(QIODevice::WriteOnly));
        inTheWay.close();
        const QString text = writeFromTheWindow();
        QVERIFY2(text.startsWith(QString::fromUtf8(
                     "A configuração não foi enviada: as configurações atuais da placa não "
                     "puderam ser guardadas antes.\n")),
                 qPrintable(text));
        QCOMPARE(receivedBeforeFence(b), QByteArray());
        QCOMPARE(linkState(), Link::Linked);
    }

    // "Conferir Gravação na Placa" warns that it restarts the repeater, then compares the
    // board's greeting after the reset with what was written.
    void verifyAWrite_data()
    {
        QTest::addColumn<bool>("adopting");
        QTest::addColumn<bool>("goOn");
        QTest::addColumn<bool>("silent");     // the board does not come back after the reset
        QTest::addColumn<QString>("result");  // empty: no box after the question
        QTest::newRow("a board that keeps it")
            << true << true << false
            << QString::fromUtf8(
                   "Gravação conferida: a placa voltou com as configurações gravadas.");
        QTest::newRow("a board that does not")
            << false << true << false
            << QString::fromUtf8("A placa voltou com configurações diferentes das gravadas "
                                 "(gravado -> placa):\nIndicativo: PY2NEW -> PY2TST\n"
                                 "Cooler: 7 -> 120");
        QTest::newRow("a board that does not come back") << true << true << true << told::timeOut;
        QTest::newRow("cancelled") << true << false << false << QString();
    }
    void verifyAWrite()
    {
        QFETCH(bool, adopting);
        QFETCH(bool, goOn);
        QFETCH(bool, silent);
        QFETCH(QString, result);
        FakeBoard *b = linkToBoard();
        b->setAdopting(adopting);
        b->setSilent(silent);
        b->clearReceived();
        frmPrincipal->edtIndicativo->setText("PY2NEW");
        frmPrincipal->UpDown4->setPosition(7);
        QCOMPARE(writeFromTheWindow(), told::sent);
        ModalAnswerer answers;
        answers.pressOnNextBox(goOn ? QMessageBox::Ok : QMessageBox::Cancel);
        if (goOn)
            answers.pressOnNextBox();
        frmPrincipal->MenuItem9->trigger();
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(answers.unexpected, QStringList());
        QCOMPARE(answers.boxes.size(), goOn ? 2 : 1);
        QVERIFY2(answers.boxes[0].text.contains("reinicia a repetidora"),
                 qPrintable(answers.boxes[0].text));
        QCOMPARE(answers.boxes[0].buttonTexts, (QStringList{"OK", "Cancelar"}));
        if (goOn)
            QCOMPARE(answers.boxes[1].text,
                     silent ? result.arg(b->devicePath()) : result);  // the time-out names it
        const QByteArray written("PY2NEW    1505105075000741231011");
        QCOMPARE(b->received(), goOn ? written + "RESET" : written);
        // The reset reads nothing back into the controls, as "Reset da Placa".
        QCOMPARE(frmPrincipal->edtIndicativo->text(), QString("PY2NEW"));
        QCOMPARE(linkState(), Link::Linked);
    }

    void verifyWithoutAWrite_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::addColumn<QString>("text");
        QTest::newRow("not connected") << false << told::connectFirst;
        QTest::newRow("nothing written")
            << true << QString::fromUtf8("Nada foi gravado na placa nesta conexão.");
    }
    void verifyWithoutAWrite()
    {
        QFETCH(bool, linked);
        QFETCH(QString, text);
        FakeBoard *b = linked ? linkToBoard() : addBoard();
        b->clearReceived();
        ModalAnswerer answers;
        answers.pressOnNextBox();
        frmPrincipal->MenuItem9->trigger();
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(answers.boxes.size(), 1);
        QVERIFY2(answers.boxes[0].text.startsWith(text), qPrintable(answers.boxes[0].text));
        QCOMPARE(answers.unexpected, QStringList());
        if (linked)
            QCOMPARE(receivedBeforeFence(b), QByteArray());
    }

    // "Desconectar" leaves the link as the watchdog does when it gives up, without its box.
    void disconnectReturnsToIdle_data()
    {
        QTest::addColumn<bool>("whileReading");
        QTest::newRow("while reading") << true;
        QTest::newRow("once linked") << false;
    }
    void disconnectReturnsToIdle()
    {
        QFETCH(bool, whileReading);
        FakeBoard *b = addBoard();
        b->setSilent(whileReading);
        frmPrincipal->Timer1->setInterval(60000);
        frmPrincipal->Button1->click();
        QTRY_VERIFY(b->isPeerOpen());
        if (!whileReading)
            QTRY_COMPARE(linkState(), Link::Linked);
        ModalAnswerer answers;
        frmPrincipal->MenuItem10->trigger();
        QCOMPARE(linkState(), Link::Idle);
        QVERIFY(!frmPrincipal->LazSerial1->Active());
        QVERIFY(!frmPrincipal->Timer1->isActive());
        QTRY_VERIFY(!b->isPeerOpen());
        QVERIFY(fenceBoxes(answers));  // no box of its own came before
        QCOMPARE(answers.unexpected, QStringList());
        // The port is free again: the next connection reads the board anew.
        b->setSilent(false);
        frmPrincipal->Timer1->setInterval(tickMs);
        frmPrincipal->edtIndicativo->setText("EDITADO");
        frmPrincipal->Button1->click();
        QTRY_COMPARE(linkState(), Link::Linked);
        QCOMPARE(boardSettingsShown(), fakeBoardShown);
    }

    // "Desconectar" on a line that has stopped (an adapter wedged) ends within the close's
    // bound (shortened here) and says in the console what it threw away; no box.
    void disconnectOnAStoppedLineSaysSoInTheConsole()
    {
        FakeBoard *b = linkToBoard();
        UnixSerialPort::TestDevice stopped;
        stopped.lineStuck = true;
        stopped.marginMs = 20;
        UnixSerialPort::setTestDevice(stopped);
        ModalAnswerer answers;
        frmPrincipal->MenuItem10->trigger();
        UnixSerialPort::setTestDevice({});
        QCOMPARE(linkState(), Link::Idle);
        QVERIFY(!frmPrincipal->LazSerial1->Active());
        QTRY_VERIFY(!b->isPeerOpen());
        const QString console = frmPrincipal->Memo1->toPlainText();
        QVERIFY2(console.contains("[" + b->devicePath() + ": a linha não se esvaziou em ")
                     && console.contains(QString::fromUtf8(
                         "o que o adaptador ainda tinha foi descartado ao fechar]")),
                 qPrintable(console));
        QVERIFY(fenceBoxes(answers));
        QCOMPARE(answers.unexpected, QStringList());
    }

    // "Conectar pela Rede..." with a port open says so, and asks for no address.
    void networkWhileAPortIsOpen()
    {
        linkToBoard();
        ModalAnswerer answers;
        answers.pressOnNextBox();
        frmPrincipal->MenuItem7->trigger();
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes[0].text,
                 QString::fromUtf8("Já há uma conexão com a placa aberta ou sendo feita (porta "
                                   "%1).\nUse \"Desconectar\" antes de conectar pela rede.")
                     .arg(frmPrincipal->LazSerial1->Device));
        QCOMPARE(answers.unexpected, QStringList());
        QCOMPARE(linkState(), Link::Linked);
    }

    // "Carregar Cópia da Placa..." opens the load dialog in the copies' folder, and loads the
    // chosen copy as "Carregar de Arquivo" does.
    void copyOfTheBoardLoads()
    {
        FakeBoard *b = linkToBoard();
        frmPrincipal->edtIndicativo->setText("PY2NEW");
        QCOMPARE(writeFromTheWindow(), told::sent);
        QCOMPARE(backups().size(), 1);
        const QString copy = QDir(backupFolder()).filePath(backups().first());
        frmPrincipal->edtIndicativo->setText("OUTRO");
        ModalAnswerer answers;
        QString shownFolder;
        answers.handleNext([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            shownFolder = dialog->directory().absolutePath();
            // As the user picks it: its name typed, then Enter.
            auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
            QVERIFY(name);
            name->setText(QFileInfo(copy).fileName());
            QTest::keyClick(name, Qt::Key_Return);
        });
        answers.pressOnNextBox();
        frmPrincipal->MenuItem8->trigger();
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(shownFolder, QDir(backupFolder()).absolutePath());
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes[0].text, QString::fromUtf8("Arquivo carregado com sucesso!"));
        QCOMPARE(boardSettingsShown(), fakeBoardShown);
        QCOMPARE(answers.unexpected, QStringList());
        Q_UNUSED(b);
    }

    void noCopiesYet()
    {
        ModalAnswerer answers;
        answers.pressOnNextBox();
        frmPrincipal->MenuItem8->trigger();
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(answers.boxes.size(), 1);
        QVERIFY2(answers.boxes[0].text.startsWith(
                     QString::fromUtf8("Ainda não há cópias das configurações da placa.")),
                 qPrintable(answers.boxes[0].text));
        QVERIFY(answers.boxes[0].text.endsWith(QDir::toNativeSeparators(backupFolder())));
        QCOMPARE(answers.unexpected, QStringList());
    }

    // The console saved as text: each line after the local time it came, within the console's
    // bound; "Limpar Console" empties both the pane and what is saved.
    void consoleSavedWithTimes_data()
    {
        QTest::addColumn<int>("boundLines");
        QTest::addColumn<bool>("cleared");
        QTest::addColumn<QStringList>("saved");
        const QStringList all{"VELMORA 1 - Controladora RX TX LINK", "Firmware 1.0 pronto",
                              QString::fromLatin1(FakeBoard::defaultConfig),
                              QString::fromUtf8("linha \u241B extra")};
        QTest::newRow("everything") << 1000 << false << all;
        QTest::newRow("as bounded as the console") << 2 << false << all.mid(2);
        QTest::newRow("cleared") << 1000 << true
                                 << QStringList{QString::fromUtf8("linha \u241B extra")};
    }
    void consoleSavedWithTimes()
    {
        QFETCH(int, boundLines);
        QFETCH(bool, cleared);
        QFETCH(QStringList, saved);
        console::HistoryBound bound;
        bound.lines = std::uint64_t(boundLines);
        frmPrincipal->Memo1->setHistoryBound(bound);
        FakeBoard *b = linkToBoard();
        if (cleared) {
            frmPrincipal->MenuItem12->trigger();
            QCOMPARE(frmPrincipal->Memo1->toPlainText(), QString());
        }
        b->send("linha \x1b extra\r\n");
        QTRY_VERIFY(frmPrincipal->Memo1->toPlainText().contains("extra"));
        ModalAnswerer answers;
        answers.handleNext([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
            QVERIFY(name);
            name->setText(dataHome->filePath("console"));
            QTest::keyClick(name, Qt::Key_Return);
        });
        answers.pressOnNextBox();
        frmPrincipal->MenuItem11->trigger();
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(answers.unexpected, QStringList());
        const QString path = dataHome->filePath("console.txt");  // the suffix added
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes[0].text, QString::fromUtf8("Console salvo em arquivo!\n") + path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        QCOMPARE(lines.last(), QString());
        QCOMPARE(untimed(lines.mid(0, lines.size() - 1)), saved);
    }

    // The chooser offers first the port that a connection opened last, once one has.
    void lastPortOfferedFirst()
    {
        addBoard();
        addBoard();
        QList<int> offered;
        const auto choose = [&](ModalAnswerer &answers, int index) {
            answers.handleNext([&offered, index](QWidget *modal) {
                auto *chooser = qobject_cast<TForm1 *>(modal);
                QVERIFY(chooser);
                offered << chooser->portas->currentIndex();
                if (index >= 0) {
                    chooser->portas->setCurrentIndex(index);
                }
                chooser->Button1->click();
            });
        };
        for (int round = 0; round < 2; ++round) {
            ModalAnswerer answers;
            choose(answers, round == 0 ? 1 : -1);  // the second time, "OK" as offered
            frmPrincipal->Button1->click();
            QVERIFY(answers.waitAllAnswered());
            QCOMPARE(answers.unexpected, QStringList());
            QTRY_COMPARE(linkState(), Link::Linked);
            QCOMPARE(frmPrincipal->LazSerial1->Device, ports[1]);
            frmPrincipal->MenuItem10->trigger();
        }
        QCOMPARE(offered, (QList<int>{-1, 1}));
    }

    void resetDoesNotReadBackAgain()
    {
        FakeBoard *b = linkToBoard();
        frmPrincipal->edtIndicativo->setText("EDITADO");
        frmPrincipal->MenuItem3->trigger();
        QTRY_COMPARE(frmPrincipal->Memo1->toPlainText().count("Firmware 1.0 pronto"), 2);
        QCOMPARE(frmPrincipal->edtIndicativo->text(), QString("EDITADO"));
        QCOMPARE(linkState(), Link::Linked);
        QCOMPARE(b->received(), QByteArray("RESET"));
    }

    void sendChecks_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("callSign");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("tolerance");  // null: as the board sent it
        const QString badString =
            QString::fromUtf8("Erro na formulação da String de Configuração:\n");
        QTest::newRow("3 digits, connected") << true << "123"
                                             << "N0CALL" << told::badPassword << QString();
        QTest::newRow("empty, connected") << true << ""
                                          << "N0CALL" << told::badPassword << QString();
        QTest::newRow("3 digits, not connected") << false << "123"
                                                 << "N0CALL" << told::badPassword << QString();
        QTest::newRow("4 digits, not connected") << false << "1234"
                                                 << "N0CALL" << QString() << QString();
        QTest::newRow("33-byte string")
            << true << "1234" << QString::fromUtf8("PY2ÇABCDEF")
            << badString + QString::fromUtf8("PY2ÇABCDEF1505105075012012341011") << QString();
        // Texts the program may set that pass the typing limits yet would not load back.
        QTest::newRow("negative tolerance")
            << true << "1234"
            << "N0CALL" << badString + "N0CALL    15051050-1212012341011"
            << "-12";
        QTest::newRow("letters in tolerance")
            << true << "1234"
            << "N0CALL" << badString + "N0CALL    150510505AB12012341011"
            << "5AB";
        QTest::newRow("blank inside tolerance")
            << true << "1234"
            << "N0CALL" << badString + "N0CALL    150510500 712012341011"
            << " 7";
        QTest::newRow("letters in password still load back") << true << "12ab"
                                                             << "N0CALL" << told::sent << QString();
    }
    void sendChecks()
    {
        QFETCH(bool, connected);
        QFETCH(QString, password);
        QFETCH(QString, callSign);
        QFETCH(QString, message);
        QFETCH(QString, tolerance);
        FakeBoard *b = connected ? linkToBoard() : nullptr;
        frmPrincipal->Button3->setEnabled(true);
        frmPrincipal->senha->setText(password);
        frmPrincipal->edtIndicativo->setText(callSign);
        if (!tolerance.isNull())
            frmPrincipal->edtTolerancia->setText(tolerance);
        ModalAnswerer answers;
        if (!message.isEmpty())
            answers.pressOnNextBox();
        frmPrincipal->Button3->click();
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(answers.boxes.size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty())
            QCOMPARE(answers.boxes[0].text, message);
        QCOMPARE(answers.unexpected, QStringList());
        if (b)
            QCOMPARE(receivedBeforeFence(b).isEmpty(), message != told::sent);
    }

    void guardsWhenNotConnected()
    {
        FakeBoard *b = addBoard();  // listed but never opened
        ModalAnswerer answers;
        frmPrincipal->Button2->click();
        answers.pressOnNextBox();
        frmPrincipal->MenuItem3->trigger();
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes[0].text, told::connectFirst);
        QCOMPARE(answers.unexpected, QStringList());
        QCOMPARE(b->received(), QByteArray());
        QCOMPARE(linkState(), Link::Idle);
    }

    // A write that cannot go out is reported, never taken for success.
    void stalledWriteIsReported()
    {
        FakeBoard *b = linkToBoard();
        frmPrincipal->LazSerial1->writeTimeoutMs = 200;
        for (const QString &command : QStringList{"send", "tocar", "reset"}) {
            // A timed-out write throws away what was pending, which makes room again.
            if (!b->fillUntilStalled())
                QSKIP("the port cannot be opened a second time here");
            ModalAnswerer answers;
            answers.pressOnNextBox();
            issue(command);
            QVERIFY2(answers.waitAllAnswered(),
                     qPrintable(command + " " + linkStateName(linkState())));
            QVERIFY2(answers.boxes[0].text.startsWith("Falha ao enviar"),
                     qPrintable(answers.boxes[0].text));
            QVERIFY(answers.boxes[0].text.endsWith("Porta: " + b->devicePath()));
        }
    }

    // A message that did not go out is told once, with what was queued behind it, which does
    // not go either; the next command then goes out as usual.
    void failedSendTakesTheQueueWithIt()
    {
        FakeBoard *b = linkToBoard();
        frmPrincipal->LazSerial1->writeTimeoutMs = 200;
        QVERIFY2(b->fillUntilStalled(), qPrintable(b->errorString()));
        ModalAnswerer answers;
        answers.pressOnNextBox();
        frmPrincipal->beep->setCurrentIndex(3);
        for (int i = 0; i < 5; ++i)
            issue("tocar");
        issue("send");
        QVERIFY(answers.waitAllAnswered());
        QTest::qWait(300);
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes[0].text,
                 QString::fromUtf8("Falha ao enviar o beep de teste para a placa controladora!\n"
                                   "Verifique as conexões usb/serial e se ela está ligada.\n"
                                   "Porta: %1\nNão foram à placa: a configuração e 4 beeps de "
                                   "teste.")
                     .arg(b->devicePath()));
        QCOMPARE(answers.unexpected, QStringList());
        QCOMPARE(linkState(), Link::Linked);

        // The board reads again: nothing of the failed messages reaches it, the next one does.
        b->clearReceived();
        b->setStalled(false);
        frmPrincipal->LazSerial1->writeTimeoutMs = 10000;
        issue("tocar");
        QTRY_VERIFY(b->received().endsWith("tocarbeep03"));
        QCOMPARE(b->received().count("tocarbeep03"), 1);
        QVERIFY(!b->received().contains(FakeBoard::defaultConfig));
        QTest::qWait(100);
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.unexpected, QStringList());
    }

    // Where a port cannot be written again after a failed write (Windows), the link is
    // closed with the failure's box, "1. Conectar" comes back, and connecting again works.
    void failedSendThatClosesThePort()
    {
        FakeBoard *b = linkToBoard();
        frmPrincipal->LazSerial1->writeTimeoutMs = 200;
        frmPrincipal->LazSerial1->closeOnWriteFailure = true;
        QVERIFY2(b->fillUntilStalled(), qPrintable(b->errorString()));
        ModalAnswerer answers;
        answers.pressOnNextBox();
        issue("tocar");
        issue("send");
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(answers.boxes.size(), 1);
        QVERIFY2(answers.boxes[0].text.startsWith(QString::fromUtf8(
                     "Falha ao enviar o beep de teste para a placa controladora!")),
                 qPrintable(answers.boxes[0].text));
        QVERIFY2(
            answers.boxes[0].text.endsWith(QString::fromUtf8("\nNão foi à placa: a configuração.")),
            qPrintable(answers.boxes[0].text));
        QCOMPARE(linkState(), Link::Idle);
        QTRY_VERIFY(!b->isPeerOpen());

        b->setStalled(false);
        frmPrincipal->LazSerial1->writeTimeoutMs = 10000;
        frmPrincipal->Button1->click();
        QTRY_COMPARE(linkState(), Link::Linked);
        b->clearReceived();
        issue("tocar");
        QTRY_VERIFY(b->received().startsWith("tocarbeep"));
        QCOMPARE(answers.unexpected, QStringList());
    }

    // An unplugged board takes the link back to idle, and connecting again works.
    void lostPortReturnsToIdle_data()
    {
        QTest::addColumn<bool>("whileReading");
        QTest::newRow("while reading") << true;
        QTest::newRow("once linked") << false;
    }
    void lostPortReturnsToIdle()
    {
        QFETCH(bool, whileReading);
        FakeBoard *b = addBoard();
        b->setSilent(whileReading);
        frmPrincipal->Timer1->setInterval(60000);
        frmPrincipal->Button1->click();
        if (!whileReading)
            QTRY_COMPARE(linkState(), Link::Linked);
        const QString lostPath = b->devicePath();
        ModalAnswerer answers;
        answers.pressOnNextBox();
        b->hangUp();
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(answers.boxes[0].text, told::lostLink.arg(lostPath));
        QCOMPARE(linkState(), Link::Idle);
        QVERIFY(fenceBoxes(answers));  // told once, not over and over
        QCOMPARE(answers.unexpected, QStringList());

        ports.clear();
        frmPrincipal->Timer1->setInterval(tickMs);
        linkToBoard();
        QCOMPARE(boardSettingsShown(), fakeBoardShown);
    }

    // The adapter lost comes back: once it has left the port list and is listed again (its
    // serial number, under any name), the user is asked whether to connect again; nothing
    // connects before the answer. Another adapter, one that never left, or one without a serial
    // number is not offered.
    void replugIsOffered_data()
    {
        QTest::addColumn<QString>("serial");     // the lost adapter's
        QTest::addColumn<QString>("comesBack");  // as itself, as another, or never left
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("offered");
        QTest::newRow("same adapter, accepted") << "TARVEK01"
                                                << "itself" << true << true;
        QTest::newRow("same adapter, declined") << "TARVEK01"
                                                << "itself" << false << true;
        QTest::newRow("another adapter") << "TARVEK01"
                                         << "another" << true << false;
        QTest::newRow("never left the list") << "TARVEK01"
                                             << "never left" << true << false;
        QTest::newRow("no serial number") << ""
                                          << "itself" << true << false;
    }
    void replugIsOffered()
    {
        QFETCH(QString, serial);
        QFETCH(QString, comesBack);
        QFETCH(bool, accept);
        QFETCH(bool, offered);
        const auto adapter = [](const QString &path, const QString &number) {
            return SerialPortRecord{path, "FT232R USB UART", "FTDI", number, 0x0403, 0x6001};
        };
        FakeBoard *b = addBoard();
        QList<SerialPortRecord> listed{adapter(b->devicePath(), serial)};
        SetPortRecordListerForTests([&listed] { return listed; });
        frmPrincipal->ReplugWatch->setInterval(tickMs);
        frmPrincipal->Button1->click();
        QTRY_COMPARE(linkState(), Link::Linked);

        ModalAnswerer answers;
        answers.pressOnNextBox();  // the loss
        QSignalSpy ticks(frmPrincipal->ReplugWatch, &QTimer::timeout);
        if (comesBack != "never left")
            listed.clear();
        b->hangUp();
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(answers.boxes[0].text, told::lostLink.arg(b->devicePath()));
        if (serial.isEmpty())
            QVERIFY(!frmPrincipal->ReplugWatch->isActive());
        else
            QTRY_VERIFY(ticks.count() >= 2);  // it has been seen gone, or listed all along

        // Back on the bus, under a name of its own (another pseudo-terminal).
        FakeBoard *again = addBoard();
        const QString name = again->devicePath();
        listed = {adapter(name, comesBack == "another" ? "OTHER02" : serial)};
        if (offered) {
            answers.pressOnNextBox(accept ? QMessageBox::Ok : QMessageBox::Cancel);
            QVERIFY(answers.waitAllAnswered());
            QCOMPARE(answers.boxes.size(), 2);
            QCOMPARE(answers.boxes[1].text, told::adapterBack.arg(serial, name));
            QCOMPARE(answers.boxes[1].buttonTexts, QStringList({"OK", "Cancelar"}));
        }
        // Nothing more is offered, and nothing opens unless it was accepted.
        const int seen = int(ticks.count());
        QTRY_VERIFY(ticks.count() >= seen + 3 || !frmPrincipal->ReplugWatch->isActive());
        if (offered && accept) {
            QTRY_COMPARE(linkState(), Link::Linked);
            QVERIFY(again->isPeerOpen());
            QCOMPARE(frmPrincipal->LazSerial1->Device, name);
        } else {
            QCOMPARE(linkState(), Link::Idle);
            QVERIFY(!again->isPeerOpen());
        }
        QCOMPARE(answers.boxes.size(), offered ? 2 : 1);
        QCOMPARE(answers.unexpected, QStringList());
    }

    // A failure box opened by the read-back never holds back what the board goes on sending,
    // and what arrived before a loss is shown before the loss is told.
    void inputFlowsWhileTheReadBackBoxIsOpen()
    {
        FakeBoard *b = addBoard();
        b->setMalformed(true);
        ModalAnswerer answers;
        bool shownWhileOpen = false;
        bool readBeforeTheLoss = false;
        bool lossToldMeanwhile = false;
        answers.handleNext([&](QWidget *box) {
            b->send("depois da linha ruim\r\n");
            shownWhileOpen = QTest::qWaitFor(
                [] { return frmPrincipal->Memo1->toPlainText().contains("depois da linha ruim"); },
                5000);
            // A hang-up throws away what the port has not read yet: the loss comes once the
            // link has read these bytes (before the window shows them, in the same turn).
            const QByteArray last = "antes da perda\r\n";
            qint64 read = 0;
            const auto counting =
                connect(frmPrincipal->LazSerial1, &TLazSerial::OnStatus, frmPrincipal,
                        [&read](QObject *, THookSerialReason reason, const QString &value) {
                            if (reason == HR_ReadCount)
                                read += value.toLongLong();
                        });
            b->send(last);
            readBeforeTheLoss = QTest::qWaitFor([&] { return read >= last.size(); }, 5000);
            disconnect(counting);
            b->hangUp();
            lossToldMeanwhile = QTest::qWaitFor([&] { return !answers.boxes.isEmpty(); }, 5000);
            if (auto *failure = qobject_cast<QMessageBox *>(box))
                failure->button(QMessageBox::Ok)->click();
        });
        answers.pressOnNextBox();  // the loss, on top of the failure box
        frmPrincipal->Button1->click();
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(shownWhileOpen);
        QVERIFY(readBeforeTheLoss);
        QVERIFY(lossToldMeanwhile);
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes[0].text, told::lostLink.arg(b->devicePath()));
        QVERIFY(frmPrincipal->Memo1->toPlainText().endsWith("antes da perda\n"));
        QCOMPARE(answers.unexpected, QStringList());
    }

    // Unplugging while a write waits on a stalled line is one event: one box, the loss.
    void lossDuringAWriteIsToldOnce_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("notSent");
        QTest::newRow("send") << "send" << QString::fromUtf8("a configuração");
        QTest::newRow("tocar") << "tocar" << QString::fromUtf8("o beep de teste");
        QTest::newRow("reset") << "reset" << QString::fromUtf8("o reset");
    }
    void lossDuringAWriteIsToldOnce()
    {
        QFETCH(QString, command);
        QFETCH(QString, notSent);
        FakeBoard *b = linkToBoard();
        frmPrincipal->LazSerial1->writeTimeoutMs = 20000;
        QVERIFY2(b->fillUntilStalled(), qPrintable(b->errorString()));
        ModalAnswerer answers;
        answers.pressOnNextBox();
        b->hangUpAfter(200);
        issue(command);
        QVERIFY(answers.waitAllAnswered());
        QVERIFY(fenceBoxes(answers));
        QCOMPARE(answers.boxes.size(), 2);
        // What was on its way is named: it did not reach the board.
        QCOMPARE(answers.boxes[0].text,
                 told::lostLink.arg(b->devicePath()) + QString::fromUtf8("\nNão foi à placa: ")
                     + notSent + ".");
        QCOMPARE(answers.unexpected, QStringList());
        QCOMPARE(linkState(), Link::Idle);
    }

    void closingTheWindowReleasesThePort()
    {
        FakeBoard *b = linkToBoard();
        QVERIFY(b->isPeerOpen());
        DestroyWindows();
        QTRY_VERIFY(!b->isPeerOpen());
        CreateWindows();  // for cleanup()
    }
};

QTEST_MAIN(LinkTest)
#include "link_test.moc"
