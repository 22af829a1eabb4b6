// The window reaching the board over the network: "Conectar pela Rede..." asks for the address,
// the board is read through ser2net (RFC 2217 and raw TCP) and written back, and every message
// names the address; a refused address opens nothing, and only a used address is remembered.
// The servers of real sites too: Debian's banner, a one-client port, no route, a path that drops
// data, a server that does not close at once.
//
// It runs in a network namespace of its own (tests/own_network.sh), offscreen, and once more on
// a real X server under a window manager for the sites' cases; the rows that need the namespace
// skip without it.

#include "board/link.h"
#include "fake_board.h"
#include "support/modal.h"
#include "tools/network_fixtures.h"
#include "support/window.h"
#include "ui/application.h"
#include "ui/main_window/main_window.h"
#include "ui/network_port/network_port_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#define REQUIRE_OWN_NETWORK()                                                                      \
    do {                                                                                           \
        if (qEnvironmentVariableIntValue("TARVEK_OWN_NETWORK") != 1)                               \
            QSKIP("needs a network namespace of its own (tests/own_network.sh)");                  \
    } while (false)
// ser2net serves nothing on a host whose only address is the loopback's, outside the namespace.
#define REQUIRE_SER2NET()                                                                          \
    do {                                                                                           \
        if (!ser2net)                                                                              \
            QSKIP(qPrintable(noSer2net));                                                          \
    } while (false)

namespace {

// An upper limit for the polling waits, not a delay: each one returns as soon as its condition
// holds.
constexpr int waitMs = 15000;
constexpr int tickMs = 50;
using Link = TfrmPrincipal::LinkState;

// Types the address into the dialog and presses OK (or Cancel).
std::function<void(QWidget *)> answerDialog(const QString &address, bool ok = true)
{
    // Both values are captured by copy because the handler runs after this function has returned.
    // A failed QVERIFY in here leaves only the handler: the failure is recorded, but the test that
    // queued it goes on.
    return [address, ok](QWidget *window) {
        auto *dialog = qobject_cast<NetworkPortDialog *>(window);
        QVERIFY(dialog);
        dialog->enderecos->setEditText(address);
        dialog->botoes->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    };
}

// What the simulated board says when its port opens: its greeting and its settings.
QByteArray boardGreeting()
{
    return FakeBoard::greeting + FakeBoard::defaultConfig + "\r\n";
}

// Calls `painted` each time a part of the window is drawn.
class PaintCounter : public QObject {
public:
    PaintCounter(QWidget *window, std::function<void()> painted)
        : m_window(window),
          m_painted(std::move(painted))
    {
        qApp->installEventFilter(this);
    }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window)
            m_painted();
        return false;
    }

private:
    QWidget *m_window;
    std::function<void()> m_painted;
};

const QString lostText =
    QStringLiteral("A comunicação com a placa controladora foi perdida!\nVerifique as conexões "
                   "usb/serial e se ela está ligada, e conecte de novo.\nPorta: ");

QString settingsFile()
{
    // The path depends on the test mode of QStandardPaths, so it must not be asked for before
    // initTestCase() has run.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/tarvek/tarvek-programmer.ini");
}

}  // namespace

class NetworkWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeBoard> board;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Ser2net> ser2net;
    QString noSer2net;  // why ser2net was not started, if it was not

    // "Conectar pela Rede..." to the address, until the board's settings are shown (the caller
    // returns when it failed).
    void link(ModalAnswerer &answerer, const QString &address)
    {
        answerer.handleNext(answerDialog(address));
        frmPrincipal->MenuItem7->trigger();
        QVERIFY(answerer.waitAllAnswered());
        QTRY_COMPARE_WITH_TIMEOUT(frmPrincipal->linkState(), Link::Linked, waitMs);
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        QFile::remove(settingsFile());
        board = std::make_unique<FakeBoard>();
        QVERIFY2(board->isValid(), qPrintable(board->errorString()));
        dir = std::make_unique<QTemporaryDir>();
        noSer2net.clear();
        if (ser2netFindsItsAddress(noSer2net)) {
            ser2net = std::make_unique<Ser2net>();
            QString why;
            QVERIFY2(ser2net->start(board->devicePath(), dir->path(), why), qPrintable(why));
        }
        QVERIFY(showFreshWindows());
        frmPrincipal->Timer1->setInterval(tickMs);
    }
    void cleanup()
    {
        DestroyWindows();
        ser2net.reset();
        board.reset();
        QFile::remove(settingsFile());
    }

    void readsAndWritesThroughSer2net_data();
    void readsAndWritesThroughSer2net();
    void refusedAddressOpensNothing_data();
    void refusedAddressOpensNothing();
    void connectionRefusedNamesTheAddress();
    void debianBannerStaysInTheConsole_data();
    void debianBannerStaysInTheConsole();
    void lostConnectionNamesTheAddress();
    void serverRefusalIsQuoted_data();
    void serverRefusalIsQuoted();
    void immediateFailureIsOneBox();
    void deadPathIsAFailedSend_data();
    void deadPathIsAFailedSend();
    void deadPathWhileLinkedIsALoss();
    void closingLeavesTheWindowFree();
    void silentBoardIsWoken_data();
    void silentBoardIsWoken();
    void lossesBelongToTheirConnection();
    void usedAddressesAreOffered();
};

// Debian's ser2net.yaml greets each connection with a banner before the board speaks: the
// console shows it, and the board's settings are still found after it.
void NetworkWindowTest::debianBannerStaysInTheConsole_data()
{
    readsAndWritesThroughSer2net_data();
}

void NetworkWindowTest::debianBannerStaysInTheConsole()
{
    QFETCH(bool, rfc2217);
    REQUIRE_SER2NET();
    ser2net = std::make_unique<Ser2net>();
    QString why;
    Ser2netSite site;
    site.debianDefaults = true;
    QVERIFY2(ser2net->start(board->devicePath(), dir->path(), why, site), qPrintable(why));
    ModalAnswerer answerer;
    answerer.handleNext(answerDialog(rfc2217 ? ser2net->rfc2217() : ser2net->tcp()));
    frmPrincipal->MenuItem7->trigger();
    QVERIFY(answerer.waitAllAnswered());
    QTRY_COMPARE_WITH_TIMEOUT(frmPrincipal->linkState(), Link::Linked, waitMs);
    QCOMPARE(shownSettings().first(), QStringLiteral("PY2TST"));
    const QString console = frmPrincipal->Memo1->toPlainText();
    QVERIFY2(console.startsWith(QStringLiteral("\nser2net port ")), qPrintable(console));
    QVERIFY2(console.contains(QStringLiteral("(Debian GNU/Linux)\n\nVELMORA 1")),
             qPrintable(console));
}

void NetworkWindowTest::readsAndWritesThroughSer2net_data()
{
    // The row holds a flag and not the address: Qt Test builds the rows before init() runs, when
    // there is no ser2net to ask.
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("rfc2217") << true;
    QTest::newRow("tcp") << false;
}

void NetworkWindowTest::readsAndWritesThroughSer2net()
{
    QFETCH(bool, rfc2217);
    REQUIRE_SER2NET();
    const QString address = rfc2217 ? ser2net->rfc2217() : ser2net->tcp();
    ModalAnswerer answerer;
    answerer.handleNext(answerDialog(address));
    frmPrincipal->MenuItem7->trigger();
    QVERIFY(answerer.waitAllAnswered());
    QCOMPARE(frmPrincipal->LazSerial1->Device, address);
    QTRY_COMPARE_WITH_TIMEOUT(frmPrincipal->linkState(), Link::Linked, waitMs);
    QCOMPARE(shownSettings().first(), QStringLiteral("PY2TST"));
    QVERIFY(frmPrincipal->Memo1->toPlainText().startsWith(QStringLiteral("VELMORA 1")));
    // Only the board's text reached the console: no Telnet negotiation, no notification.
    QVERIFY(!frmPrincipal->Memo1->toPlainText().contains(QChar(0xFFFD)));

    if (const QByteArray path = qgetenv("TARVEK_NETWORK_SCREENSHOT"); !path.isEmpty() && rfc2217)
        frmPrincipal->grab().save(QString::fromLocal8Bit(path));

    frmPrincipal->edtIndicativo->setText(QStringLiteral("PY2NET"));
    answerer.pressOnNextBox();
    frmPrincipal->Button3->click();
    QVERIFY(answerer.waitAllAnswered(waitMs));
    QCOMPARE(answerer.boxes.last().text,
             QStringLiteral("Configuração enviada com sucesso para a placa controladora!"));
    QTRY_VERIFY_WITH_TIMEOUT(board->received().startsWith("PY2NET    "), waitMs);
    frmPrincipal->Button2->click();
    frmPrincipal->MenuItem3->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(board->received().endsWith("tocarbeep05RESET"), waitMs);
    QCOMPARE(board->received().size(), 32 + 11 + 5);
    QCOMPARE(NetworkPortDialog::usedAddresses(), QStringList{address});
    QVERIFY(answerer.unexpected.isEmpty());
}

void NetworkWindowTest::refusedAddressOpensNothing_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("says");
    QTest::newRow("no port") << "rfc2217://127.0.0.1"
                             << "Falta o número da porta";
    QTest::newRow("unknown kind") << "ssh://127.0.0.1:22"
                                  << "Tipo de endereço desconhecido";
    QTest::newRow("local name") << "/dev/pts/7"
                                << "não é um endereço de rede";
}

void NetworkWindowTest::refusedAddressOpensNothing()
{
    QFETCH(QString, address);
    QFETCH(QString, says);
    ModalAnswerer answerer;
    answerer.handleNext(answerDialog(address));
    // Answers are used in the order queued: the dialog's OK, the message about the address, then
    // the dialog again.
    answerer.pressOnNextBox();
    answerer.handleNext(answerDialog(QString(), false));  // the dialog stayed: Cancel
    frmPrincipal->MenuItem7->trigger();
    QVERIFY(answerer.waitAllAnswered());
    // value(0) gives an empty entry when no box came, so the test fails with a message instead of
    // reading past the end.
    QVERIFY2(answerer.boxes.value(0).text.contains(says), qPrintable(answerer.boxes.value(0).text));
    QCOMPARE(frmPrincipal->linkState(), Link::Idle);
    QVERIFY(!frmPrincipal->LazSerial1->Active());
    QVERIFY(!board->isPeerOpen());
    QVERIFY(!QFile::exists(settingsFile()));  // nothing stored until a network port is used
}

void NetworkWindowTest::connectionRefusedNamesTheAddress()
{
    // Nothing listens on a free port, so the loopback refuses at once and no connection time limit
    // is involved.
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(freePort());
    ModalAnswerer answerer;
    answerer.handleNext(answerDialog(address));
    answerer.pressOnNextBox();  // the connection's failure
    answerer.pressOnNextBox();  // the watchdog's time-out, as for a port that does not open
    frmPrincipal->MenuItem7->trigger();
    QVERIFY(answerer.waitAllAnswered(waitMs));
    QCOMPARE(answerer.boxes.value(0).text,
             QStringLiteral("Erro: Porta Serial não acessível!\n") + address
                 + QStringLiteral(": conexão recusada"));
    QVERIFY(answerer.boxes.value(1).text.endsWith(QStringLiteral("Porta: ") + address));
    QTRY_COMPARE_WITH_TIMEOUT(frmPrincipal->linkState(), Link::Idle, waitMs);
}

void NetworkWindowTest::lostConnectionNamesTheAddress()
{
    REQUIRE_SER2NET();
    const QString address = ser2net->rfc2217();
    ModalAnswerer answerer;
    answerer.handleNext(answerDialog(address));
    frmPrincipal->MenuItem7->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(frmPrincipal->linkState(), Link::Linked, waitMs);
    answerer.pressOnNextBox();
    ser2net.reset();  // the server goes away
    QVERIFY(answerer.waitAllAnswered(waitMs));
    QCOMPARE(answerer.boxes.value(0).text, lostText + address);
    QCOMPARE(frmPrincipal->linkState(), Link::Idle);
}

// A bridge that opened the board's line at its own start: the board does not announce itself on
// a connection. The window wakes it, and says so in the console, unless the dialog's check box
// leaves it alone; the choice is remembered with the address.
void NetworkWindowTest::silentBoardIsWoken_data()
{
    QTest::addColumn<bool>("leaveAlone");
    QTest::newRow("woken") << false;
    QTest::newRow("left alone") << true;
}

void NetworkWindowTest::silentBoardIsWoken()
{
    QFETCH(bool, leaveAlone);
    ser2net.reset();
    OpenLineBridge bridge(board->devicePath(), OpenLineBridge::WhileAlone::Lost);
    QVERIFY(bridge.isValid());
    QTRY_VERIFY_WITH_TIMEOUT(bridge.heardAlone().contains(FakeBoard::defaultConfig), waitMs);
    // The watchdog gives the board longer than the wake's wait.
    frmPrincipal->Timer1->setInterval(2 * board::Wake::kSilenceMs / board::kReadBackTicks);
    ModalAnswerer answerer;
    answerer.handleNext([&](QWidget *window) {
        auto *dialog = qobject_cast<NetworkPortDialog *>(window);
        QVERIFY(dialog);
        dialog->enderecos->setEditText(bridge.tcp());
        dialog->naoAcordar->setChecked(leaveAlone);
        dialog->dtrDesligado->setChecked(leaveAlone);  // a bridge with DTR on the reset pin
        dialog->botoes->button(QDialogButtonBox::Ok)->click();
    });
    frmPrincipal->MenuItem7->trigger();
    QVERIFY(answerer.waitAllAnswered());
    if (leaveAlone) {
        answerer.pressOnNextBox();
        QVERIFY(answerer.waitAllAnswered(waitMs));
        QVERIFY2(answerer.boxes.last().text.startsWith(QStringLiteral("Sem comunicação")),
                 qPrintable(answerer.boxes.last().text));
        QCOMPARE(board->received(), QByteArray());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(frmPrincipal->linkState(), Link::Linked, waitMs);
        QCOMPARE(board->received(), QByteArray("RESET"));
        QVERIFY(frmPrincipal->Memo1->toPlainText().contains(
            QStringLiteral("\n[a placa não se anunciou em 2 s; comando RESET enviado]\n")));
    }
    // The next time, the dialog offers the address with the same choice.
    NetworkPortDialog again(frmPrincipal);
    QCOMPARE(again.enderecos->currentText(), bridge.tcp());
    QCOMPARE(again.naoAcordar->isChecked(), leaveAlone);
    QCOMPARE(again.dtrDesligado->isChecked(), leaveAlone);
    QVERIFY(!again.rtsDesligado->isChecked());
    QCOMPARE(frmPrincipal->LazSerial1->raiseDtr, !leaveAlone);
}

// A connect that fails at once (no route to the address: a VPN down) is one box, which names
// the address and the cause.
void NetworkWindowTest::immediateFailureIsOneBox()
{
    REQUIRE_OWN_NETWORK();
    const QString address = QStringLiteral("rfc2217://192.0.2.1:2217");
    ModalAnswerer answerer;
    answerer.handleNext(answerDialog(address));
    answerer.pressOnNextBox();  // the failure
    answerer.pressOnNextBox();  // the watchdog's end of the attempt
    frmPrincipal->MenuItem7->trigger();
    QVERIFY(answerer.waitAllAnswered(waitMs));
    QTRY_COMPARE_WITH_TIMEOUT(frmPrincipal->linkState(), Link::Idle, waitMs);
    QCOMPARE(answerer.boxes.size(), 2);
    QVERIFY2(answerer.boxes.value(0).text.startsWith(QStringLiteral(
                 "Erro: Porta Serial não acessível!\nrfc2217://192.0.2.1:2217: rede inalcançável")),
             qPrintable(answerer.boxes.value(0).text));
    QVERIFY2(answerer.boxes.value(1).text.startsWith(QStringLiteral("Sem comunicação")),
             qPrintable(answerer.boxes.value(1).text));
}

// A one-client port's server closes with its reason: one box, which quotes it. ser2net without
// kickolduser while another operator holds the port, and a server that closes with a text.
void NetworkWindowTest::serverRefusalIsQuoted_data()
{
    QTest::addColumn<bool>("ser2netHeld");
    QTest::newRow("ser2net without kickolduser") << true;
    QTest::newRow("a server that closes with a text") << false;
}

void NetworkWindowTest::serverRefusalIsQuoted()
{
    QFETCH(bool, ser2netHeld);
    ScriptedServer server([](QTcpSocket *client, ScriptedServer &) {
        client->write("Port already in use\r\n");
        client->disconnectFromHost();
    });
    QString address = server.address("tcp");
    QTcpSocket holder;  // the operator who got there first
    if (ser2netHeld) {
        REQUIRE_SER2NET();
        ser2net = std::make_unique<Ser2net>();
        QString why;
        Ser2netSite site;
        site.kickOldUser = false;
        QVERIFY2(ser2net->start(board->devicePath(), dir->path(), why, site), qPrintable(why));
        address = ser2net->tcp();
        holder.connectToHost(QHostAddress::LocalHost, ser2net->tcpPort);
        QVERIFY(holder.waitForConnected(waitMs));
        QTRY_VERIFY_WITH_TIMEOUT(board->isPeerOpen(), waitMs);
        board->clearReceived();
    }
    ModalAnswerer answerer;
    answerer.handleNext(answerDialog(address));
    answerer.pressOnNextBox();
    frmPrincipal->MenuItem7->trigger();
    QVERIFY(answerer.waitAllAnswered(waitMs));
    QTRY_COMPARE_WITH_TIMEOUT(frmPrincipal->linkState(), Link::Idle, waitMs);
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.value(0).text,
             QStringLiteral("A porta de rede está em uso ou foi recusada pelo servidor.\nO "
                            "servidor disse: \"Port already in use\"\nPorta: ")
                 + address);
    // The server's words are in the console as they came.
    QVERIFY(frmPrincipal->Memo1->toPlainText().contains(QStringLiteral("Port already in use")));
    QCOMPARE(board->received(), QByteArray());
}

// A path that stops carrying the window's data, once the board's settings have come: the send
// is the failure box, not a success, and nothing of it reaches the server once the window has
// said so, even when the path comes back.
void NetworkWindowTest::deadPathIsAFailedSend_data()
{
    QTest::addColumn<bool>("blackHole");  // every packet; otherwise only the data segments
    QTest::newRow("data segments dropped") << false;
    QTest::newRow("black hole") << true;
}

void NetworkWindowTest::deadPathIsAFailedSend()
{
    REQUIRE_OWN_NETWORK();
    QFETCH(bool, blackHole);
    LoopbackRules rules;
    QPointer<QTcpSocket> served;
    ScriptedServer server([&](QTcpSocket *client, ScriptedServer &) {
        served = client;
        client->write(boardGreeting());
    });
    ModalAnswerer answerer;
    link(answerer, server.address("tcp"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(blackHole ? rules.blackHole(server.port()) : rules.dropDataTo(server.port()),
             qPrintable(rules.error));
    frmPrincipal->LazSerial1->writeTimeoutMs = 2000;  // the path's own limit is far longer
    frmPrincipal->edtIndicativo->setText(QStringLiteral("PY2NET"));
    answerer.pressOnNextBox();
    frmPrincipal->Button3->click();
    QVERIFY(answerer.waitAllAnswered(waitMs));
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.value(0).text,
             QStringLiteral("Falha ao enviar a configuração para a placa controladora!\nVerifique "
                            "as conexões usb/serial e se ela está ligada.\nPorta: ")
                 + server.address("tcp"));
    QTRY_COMPARE_WITH_TIMEOUT(frmPrincipal->linkState(), Link::Idle, waitMs);
    // The path comes back: the connection given up was reset, so no retransmission delivers
    // the settings behind the operator's back.
    QVERIFY(bringThePathBack(rules, server, served, waitMs));
    QCOMPARE(server.received, QByteArray());
    QVERIFY(answerer.unexpected.isEmpty());
}

// A linked port whose path turns into a black hole while nothing is sent: the connection's own
// keep-alive notices it (shortened here from 25 s), and the window tells the lost link.
void NetworkWindowTest::deadPathWhileLinkedIsALoss()
{
    REQUIRE_OWN_NETWORK();
    LoopbackRules rules;
    ScriptedServer server(
        [](QTcpSocket *client, ScriptedServer &) { client->write(boardGreeting()); });
    frmPrincipal->LazSerial1->deadPathMs = 5000;
    ModalAnswerer answerer;
    link(answerer, server.address("tcp"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(rules.blackHole(server.port()), qPrintable(rules.error));
    QElapsedTimer clock;
    clock.start();
    answerer.pressOnNextBox();
    // Bounded well above what the keep-alive takes; the figure is for the record.
    QVERIFY(answerer.waitAllAnswered(4 * waitMs));
    qInfo("a dead path was told after %lld ms", clock.elapsed());
    QCOMPARE(answerer.boxes.value(0).text, lostText + server.address("tcp"));
    QCOMPARE(frmPrincipal->linkState(), Link::Idle);
    QVERIFY(!frmPrincipal->LazSerial1->Active());
}

// "Desconectar" from a server that does not close its side at once: the window is idle at once,
// and goes on (its event loop turns, it redraws) while the connection ends: the settings' time
// on the board's line, the end of our side, the wait for the server's.
void NetworkWindowTest::closingLeavesTheWindowFree()
{
    HoldingServer server(boardGreeting());
    ModalAnswerer answerer;
    link(answerer, server.address());
    if (QTest::currentTestFailed())
        return;
    frmPrincipal->edtIndicativo->setText(QStringLiteral("PY2NET"));
    answerer.pressOnNextBox();
    frmPrincipal->Button3->click();
    QVERIFY(answerer.waitAllAnswered(waitMs));
    QCOMPARE(answerer.boxes.value(0).text,
             QStringLiteral("Configuração enviada com sucesso para a placa controladora!"));

    int ticksBeforeTheEnd = 0, paintsBeforeTheEnd = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] {
        if (server.ended() == 0)
            ++ticksBeforeTheEnd;
    });
    PaintCounter paints(frmPrincipal, [&] {
        if (server.ended() == 0)
            ++paintsBeforeTheEnd;
    });
    tick.start(0);
    frmPrincipal->MenuItem10->trigger();
    QCOMPARE(frmPrincipal->linkState(), Link::Idle);
    QVERIFY(!frmPrincipal->LazSerial1->Active());
    QTRY_COMPARE_WITH_TIMEOUT(server.ended(), 1, waitMs);
    QVERIFY2(ticksBeforeTheEnd > 0, "the event loop ran while the connection was ending");
    QVERIFY2(paintsBeforeTheEnd > 0, "the window redrew itself while the connection was ending");
    QVERIFY(server.connections().front().received.startsWith("PY2NET    "));
    QVERIFY(answerer.unexpected.isEmpty());
}

// Beeps asked for while a connection was being made, which then failed, are told with that
// failure; the next connection's loss does not name them.
void NetworkWindowTest::lossesBelongToTheirConnection()
{
    const UnacceptedPort unaccepted;
    QVERIFY(unaccepted.port != 0);
    frmPrincipal->LazSerial1->connectTimeoutMs = 300;  // within the shortened watchdog
    ModalAnswerer answerer;
    answerer.handleNext(answerDialog(QStringLiteral("tcp://127.0.0.1:%1").arg(unaccepted.port)));
    frmPrincipal->MenuItem7->trigger();
    QVERIFY(answerer.waitAllAnswered());
    QVERIFY(frmPrincipal->LazSerial1->isConnecting());
    frmPrincipal->Button2->click();
    frmPrincipal->Button2->click();
    // The failure, then the watchdog's end of the attempt.
    answerer.pressOnNextBox();
    answerer.pressOnNextBox();
    QVERIFY(answerer.waitAllAnswered(waitMs));
    QTRY_COMPARE_WITH_TIMEOUT(frmPrincipal->linkState(), Link::Idle, waitMs);
    QCOMPARE(answerer.boxes.size(), 2);
    QVERIFY2(answerer.boxes.value(0).text.endsWith(
                 QStringLiteral("\nNão foram à placa: 2 beeps de teste.")),
             qPrintable(answerer.boxes.value(0).text));

    // A connection that is made and lost.
    REQUIRE_SER2NET();
    const QString address = ser2net->tcp();
    answerer.handleNext(answerDialog(address));
    frmPrincipal->MenuItem7->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(frmPrincipal->linkState(), Link::Linked, waitMs);
    answerer.pressOnNextBox();
    ser2net.reset();
    QVERIFY(answerer.waitAllAnswered(waitMs));
    QCOMPARE(answerer.boxes.last().text, lostText + address);
}

void NetworkWindowTest::usedAddressesAreOffered()
{
    // Two more than the list holds: with room for 10, site1 to site12 are used and site1 and site2
    // drop out.
    for (int i = 1; i <= NetworkPortDialog::kRemembered + 2; ++i)
        NetworkPortDialog::rememberAddress(QStringLiteral("tcp://site%1:4001").arg(i));
    // site5 moves from the middle to the front without a second entry, giving site5, site12,
    // site11 and so on.
    NetworkPortDialog::rememberAddress(QStringLiteral("tcp://site5:4001"));  // used again: first
    // A hand-edited file's entries that do not read as addresses are not offered.
    {
        // The inner scope matters: the QSettings destructor writes the change to the file before
        // the dialog reads it.
        QSettings file(settingsFile(), QSettings::IniFormat);
        QStringList stored = file.value(QStringLiteral("rede/enderecos")).toStringList();
        // An address without a port, placed second. The stored list now has one entry too many, so
        // a full list is offered only if bad entries are dropped before the count is limited.
        stored.insert(1, QStringLiteral("tcp://bad"));
        file.setValue(QStringLiteral("rede/enderecos"), stored);
    }
    NetworkPortDialog dialog(frmPrincipal);
    QStringList offered;
    for (int i = 0; i < dialog.enderecos->count(); ++i)
        offered << dialog.enderecos->itemText(i);
    QCOMPARE(offered.size(), NetworkPortDialog::kRemembered);
    QCOMPARE(offered.first(), QStringLiteral("tcp://site5:4001"));
    QCOMPARE(offered.at(1), QStringLiteral("tcp://site12:4001"));
    QVERIFY(!offered.contains(QStringLiteral("tcp://bad")));
    // The edit stops at its length however the text comes.
    dialog.enderecos->lineEdit()->insert(QString(1000, QLatin1Char('a')));
    // The text went in through the line edit, as a paste would, and not through setEditText().
    QVERIFY(dialog.address().size() <= NetworkPortDialog::kMaxAddressLength);
}

// Widgets need a QApplication, which this macro creates; the guiless variant would not do.
QTEST_MAIN(NetworkWindowTest)
#include "network_window_test.moc"
