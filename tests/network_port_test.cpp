// Network ports against real servers on the loopback: Debian's ser2net in front of the simulated
// board (RFC 2217 and raw TCP), a scripted server for what ser2net will not do (refusals,
// silence, broken Telnet, 0xFF, stalls, a connection that drops), and a proxy that adds 300 ms
// of round trip. tarvek-cli's commands run in-process, so the servers, the proxy and the board
// all live on this thread's event loop while a command waits. It runs in a network namespace
// of its own (tests/own_network.sh); outside one, on a host whose only address is the
// loopback's, ser2net serves nothing and its rows skip.

#include "board/link.h"
#include "cli/commands.h"
#include "fake_board.h"
#include "serial/lazserial.h"
#include "serial/telnet_codec.h"
#include "support/cli_run.h"
#include "tools/network_fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <vector>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int waitMs = 15000;

using Run = CliRun;

Run run(const QStringList &arguments, const tarvekcli::Timeouts &timeouts = {waitMs, waitMs})
{
    return runCli(arguments, timeouts);
}

QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (const int b : list)
        out += char(b);
    return out;
}

// What a Telnet peer sent, its commands taken out: the bytes meant for the board.
QByteArray telnetData(const QByteArray &sent)
{
    telnet::Rfc2217Client decoder;
    std::string data;
    const QByteArray binary = bytes({telnet::IAC, telnet::WILL, telnet::BINARY});
    decoder.receive(std::string_view(binary.constData(), size_t(binary.size())), data);
    decoder.receive(std::string_view(sent.constData(), size_t(sent.size())), data);
    return QByteArray::fromStdString(data);
}

// Connects the port to `address` and sends `message`: true once it has all gone out.
bool connectAndSend(TLazSerial &port, const QString &address, const QByteArray &message)
{
    port.Device = address;
    auto opened = std::make_shared<bool>(false);
    const auto connection =
        QObject::connect(&port, &TLazSerial::Opened, [opened] { *opened = true; });
    port.OpenPort();
    const bool open = QTest::qWaitFor([&] { return *opened; }, waitMs);
    QObject::disconnect(connection);
    if (!open)
        return false;
    auto sent = std::make_shared<std::optional<bool>>();
    port.WriteText(message, [sent](bool ok) { *sent = ok; });
    return QTest::qWaitFor([&] { return sent->has_value(); }, waitMs) && **sent;
}

// A server in front of a serial line at 9600 baud that, as ser2net does, flushes the line when
// the connection ends: a byte reaches the board only if its time on the line (ten bits, after
// the bytes before it) was over by then. It serves one connection, on a thread of its own, so
// that it keeps time while the client's thread is busy closing.
class FlushingLineServer {
public:
    FlushingLineServer()
    {
        m_listener = loopbackListener(1, m_port);
        if (m_listener < 0)
            return;
        m_thread = std::thread([this] { serve(); });
    }
    ~FlushingLineServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);  // an accept still waiting ends
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    QString address() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_port); }
    // What reached the board, once the connection has ended.
    bool ended() const { return m_ended; }
    QByteArray board() const { return m_ended ? m_board : QByteArray(); }

private:
    void serve()
    {
        using Clock = std::chrono::steady_clock;
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            return;
        std::vector<std::pair<Clock::time_point, QByteArray>> pieces;
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(client, buffer, sizeof buffer, 0)) > 0)
            pieces.push_back({Clock::now(), QByteArray(buffer, n)});
        const Clock::time_point end = Clock::now();
        const auto byteTime = std::chrono::microseconds(10 * 1000000 / 9600);
        Clock::time_point lineFree{};
        for (const auto &[arrived, bytes] : pieces) {
            Clock::time_point sentAt = std::max(lineFree, arrived);
            for (const char byte : bytes) {
                sentAt += byteTime;
                if (sentAt <= end)
                    m_board += byte;
            }
            lineFree = sentAt;
        }
        ::close(client);
        m_ended = true;
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    QByteArray m_board;
    std::atomic<bool> m_ended{false};
};

}  // namespace

class NetworkPortTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeBoard> board;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Ser2net> ser2net;

    QString address(const QString &kind) const
    {
        return kind == QLatin1String("rfc2217") ? ser2net->rfc2217() : ser2net->tcp();
    }
    QString file(const QString &name, const QByteArray &content)
    {
        QFile f(dir->filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return f.fileName();
    }

private slots:
    void init()
    {
        board = std::make_unique<FakeBoard>();
        QVERIFY2(board->isValid(), qPrintable(board->errorString()));
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }
    void cleanup()
    {
        ser2net.reset();
        board.reset();
        dir.reset();
    }

    void cliThroughSer2net_data();
    void cliThroughSer2net();
    void settingsNotConfirmedAreToldOnlyWhenVerbose();
    void hostileServer_data();
    void hostileServer();
    void ffBytesBothWays();
    void lastMessageHasItsLineTimeBeforeTheEnd_data();
    void lastMessageHasItsLineTimeBeforeTheEnd();
    void closeLeavesTheEventLoopFree();
    void newConnectionWaitsForTheOldClose();
    void serverThatNeverAcceptsTimesOut();
    void greetingIsNeverLost_data();
    void greetingIsNeverLost();
};

void NetworkPortTest::cliThroughSer2net_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("arguments");  // after the port; "FILE" is a .bk file
    QTest::addColumn<QByteArray>("sent");        // what the board receives
    QTest::addColumn<QString>("printed");        // a part of standard output

    const QByteArray changed = QByteArray(FakeBoard::defaultConfig).replace(12, 2, "03");
    for (const char *kind : {"rfc2217", "tcp"}) {
        const QString k = QLatin1String(kind);
        QTest::addRow("%s read", kind)
            << k << QStringList{"read"} << QByteArray() << "Indicativo: PY2TST";
        QTest::addRow("%s write --set", kind)
            << k << QStringList{"write", "--set", "beep=3"} << changed << "";
        QTest::addRow("%s write --file", kind)
            << k << QStringList{"write", "--file", "FILE"}
            << QByteArray("PY2XYZ    2007015070003004321010") << "";
        QTest::addRow("%s beep", kind)
            << k << QStringList{"beep", "7"} << QByteArray("tocarbeep07") << "";
        QTest::addRow("%s reset", kind) << k << QStringList{"reset"} << QByteArray("RESET") << "";
    }
}

void NetworkPortTest::cliThroughSer2net()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, sent);
    QFETCH(QString, printed);

    ser2net = std::make_unique<Ser2net>();
    QString why;
    REQUIRE_SER2NET_ADDRESS();
    QVERIFY2(ser2net->start(board->devicePath(), dir->path(), why), qPrintable(why));
    const QString bk = file(QStringLiteral("site.bk"), "PY2XYZ    2007015070003004321010");
    arguments.replaceInStrings(QStringLiteral("FILE"), bk);
    const QString command = arguments.takeFirst();
    const Run result = run(QStringList{command, address(kind)} + arguments);
    QVERIFY2(result.status == 0, qPrintable(result.err));
    QVERIFY2(result.out.contains(printed), qPrintable(result.out));
    // Exactly the command's bytes reach the board: no Telnet, nothing else.
    QTRY_COMPARE_WITH_TIMEOUT(board->received(), sent, waitMs);
    QTest::qWait(100);
    QCOMPARE(board->received(), sent);
}

// ser2net in front of a pseudo-terminal confirms neither DTR nor RTS: the read goes on, and says
// so only under --verbose.
void NetworkPortTest::settingsNotConfirmedAreToldOnlyWhenVerbose()
{
    ser2net = std::make_unique<Ser2net>();
    QString why;
    REQUIRE_SER2NET_ADDRESS();
    QVERIFY2(ser2net->start(board->devicePath(), dir->path(), why), qPrintable(why));
    const Run quiet = run({"read", ser2net->rfc2217()});
    QCOMPARE(quiet.status, 0);
    QCOMPARE(quiet.err, QString());
    QTRY_VERIFY_WITH_TIMEOUT(!board->isPeerOpen(), waitMs);  // ser2net let the device go
    const Run verbose = run({"read", ser2net->rfc2217(), "--verbose"});
    QCOMPARE(verbose.status, 0);
    QVERIFY2(verbose.err.contains(QStringLiteral("rede: ") + ser2net->rfc2217()
                                  + QStringLiteral(": o servidor não confirmou: DTR ligado")),
             qPrintable(verbose.err));
}

void NetworkPortTest::hostileServer_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");  // a part of standard error

    enum { RefusesOption, NeverAnswers, BrokenTelnet, Stalls, ClosesInThirdLine, Refused, NoName };
    const QString rfc = QStringLiteral("rfc2217");
    const QString tcp = QStringLiteral("tcp");
    QTest::newRow("refuses the option")
        << rfc << int(RefusesOption) << 0 << "recusou a opção COM-PORT";
    QTest::newRow("never answers negotiation")
        << rfc << int(NeverAnswers) << 0 << "não respondeu à opção COM-PORT (RFC 2217)";
    QTest::newRow("malformed and truncated telnet") << rfc << int(BrokenTelnet) << 0 << "";
    QTest::newRow("accepts then stalls, rfc2217")
        << rfc << int(Stalls) << 3 << "Sem comunicação com a controladora";
    QTest::newRow("accepts then stalls, tcp")
        << tcp << int(Stalls) << 3 << "Sem comunicação com a controladora";
    QTest::newRow("closes in the third line, rfc2217")
        << rfc << int(ClosesInThirdLine) << 6
        << "A comunicação com a placa controladora foi perdida";
    QTest::newRow("closes in the third line, tcp")
        << tcp << int(ClosesInThirdLine) << 6
        << "A comunicação com a placa controladora foi perdida";
    QTest::newRow("connection refused") << tcp << int(Refused) << 2 << "conexão recusada";
    QTest::newRow("name that does not resolve")
        << rfc << int(NoName) << 2 << "endereço não encontrado";
}

void NetworkPortTest::hostileServer()
{
    QFETCH(QString, kind);
    QFETCH(int, behaviour);
    QFETCH(int, status);
    QFETCH(QString, says);
    enum { RefusesOption, NeverAnswers, BrokenTelnet, Stalls, ClosesInThirdLine, Refused, NoName };
    using namespace telnet;
    const QByteArray third = FakeBoard::defaultConfig + "\r\n";

    ScriptedServer server([&](QTcpSocket *client, ScriptedServer &) {
        switch (behaviour) {
        case RefusesOption:
            client->write(bytes({IAC, DONT, COM_PORT_OPTION, IAC, WONT, BINARY})
                          + FakeBoard::greeting + third);
            break;
        case NeverAnswers:
            // The board speaks once the client has had time to wait for an answer.
            QTimer::singleShot(2500, client,
                               [client, third] { client->write(FakeBoard::greeting + third); });
            break;
        case BrokenTelnet:
            client->write(bytes({IAC, NOP}) + FakeBoard::greeting.left(10)
                          + bytes({IAC, 0x01, IAC}));
            client->flush();
            QTimer::singleShot(50, client, [client, third] {
                client->write(bytes({SE}) + FakeBoard::greeting.mid(10) + bytes({IAC, SB, 44, 106})
                              + QByteArray(300, 'x')
                              + bytes({IAC, SE, IAC, SB, 44, 101, IAC, DO, 44}) + third
                              + bytes({IAC, SB, 44}));
            });
            break;
        case Stalls:
            break;
        case ClosesInThirdLine:
            // A RFC 2217 server speaks Telnet first, as ser2net does.
            if (kind == QLatin1String("rfc2217"))
                client->write(bytes({IAC, WILL, BINARY}));
            client->write(FakeBoard::greeting + third.left(20));
            client->flush();
            QTimer::singleShot(100, client, [client] { client->disconnectFromHost(); });
            break;
        }
    });
    QString target = server.address(qPrintable(kind));
    if (behaviour == Refused)
        target = QStringLiteral("tcp://127.0.0.1:%1").arg(freePort());
    // A label longer than DNS allows: the resolver gives up without asking any server, so the
    // look-up fails as for an unknown name and nothing leaves the machine.
    if (behaviour == NoName)
        target =
            QStringLiteral("rfc2217://%1.site.invalid:2217").arg(QString(64, QLatin1Char('b')));

    // The board is left alone: a silent one would be woken with a reset (network_site_test).
    const Run result = run({"read", target, "--verbose", "--no-wake"}, {3000, 3000});
    QVERIFY2(result.status == status, qPrintable(result.err));
    QVERIFY2(result.err.contains(says), qPrintable(result.err));
    if (status == 0)
        QVERIFY2(result.out.contains(QStringLiteral("Indicativo: PY2TST")), qPrintable(result.out));
    else
        QVERIFY2(result.err.contains(target), qPrintable(result.err));  // the address is named
    // A read sends the board nothing: only Telnet's own commands, for a RFC 2217 server.
    QCOMPARE(kind == QLatin1String("rfc2217") ? telnetData(server.received) : server.received,
             QByteArray());
}

// 0xFF inside the board's text arrives as one byte, and a message holding it goes out doubled.
void NetworkPortTest::ffBytesBothWays()
{
    using namespace telnet;
    ScriptedServer server([](QTcpSocket *client, ScriptedServer &) {
        client->write(bytes({IAC, DO, COM_PORT_OPTION}) + "A" + bytes({IAC, IAC}) + "B\r\n");
    });
    TLazSerial port;
    port.Device = server.address("rfc2217");
    QSignalSpy opened(&port, &TLazSerial::Opened);
    QByteArray got;
    connect(&port, &TLazSerial::OnRxData, this, [&] { got += port.ReadPending(); });
    port.OpenPort();
    QVERIFY(port.Active());
    QVERIFY(port.isConnecting());
    QTRY_COMPARE_WITH_TIMEOUT(got,
                              QByteArray("A\xFF"
                                         "B\r\n"),
                              waitMs);
    QCOMPARE(opened.count(), 1);
    bool sent = false;
    port.WriteText(QByteArray("x\xFFy"), [&](bool ok) { sent = ok; });
    QTRY_VERIFY_WITH_TIMEOUT(sent, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(server.received.endsWith(QByteArray("x\xFF\xFFy")), waitMs);
    QCOMPARE(telnetData(server.received), QByteArray("x\xFFy"));
    // The line was asked for once the option was accepted: 9600 baud among it.
    QVERIFY(server.received.contains(bytes({IAC, SB, 44, 1, 0, 0, 0x25, 0x80, IAC, SE})));
    port.ClosePort();
    QVERIFY(!port.Active());
}

void NetworkPortTest::lastMessageHasItsLineTimeBeforeTheEnd_data()
{
    QTest::addColumn<int>("ending");
    enum { ClosedThenEventLoop, ClosedThenDestroyed, DestroyedOpen };
    QTest::newRow("closed, the event loop going on") << int(ClosedThenEventLoop);
    QTest::newRow("closed, then the program ends") << int(ClosedThenDestroyed);
    QTest::newRow("the program ends with the port open") << int(DestroyedOpen);
}

// Ending the connection right after a message gives the server the message's time on the
// board's line first: a server that flushes the line at the end still delivers all of it. The
// close goes on from the event loop; where none will run again (the program's end), the port's
// end waits for it.
void NetworkPortTest::lastMessageHasItsLineTimeBeforeTheEnd()
{
    QFETCH(int, ending);
    enum { ClosedThenEventLoop, ClosedThenDestroyed, DestroyedOpen };
    FlushingLineServer server;
    auto port = std::make_unique<TLazSerial>();
    const QByteArray message = FakeBoard::defaultConfig;
    QVERIFY(connectAndSend(*port, server.address(), message));
    if (ending != DestroyedOpen) {
        port->ClosePort();
        QVERIFY(!port->Active());
    }
    if (ending != ClosedThenEventLoop)
        port.reset();
    QTRY_VERIFY_WITH_TIMEOUT(server.ended(), waitMs);
    QCOMPARE(server.board(), message);
}

// Closing against a server that does not close at once: ClosePort returns with the link
// closed, and the connection ends from the event loop, which goes on meanwhile: the message's
// time on the line, the end of our side, the wait for the server's.
void NetworkPortTest::closeLeavesTheEventLoopFree()
{
    HoldingServer server;
    TLazSerial port;
    // A second on the board's line: the server is told of the end a second after it left.
    const QByteArray message(960, 'x');
    QVERIFY(connectAndSend(port, server.address(), message));

    int ticksBeforeTheEnd = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] {
        if (server.ended() == 0)
            ++ticksBeforeTheEnd;
    });
    tick.start(0);
    port.ClosePort();
    QVERIFY(!port.Active());
    QTRY_COMPARE_WITH_TIMEOUT(server.ended(), 1, waitMs);
    QVERIFY2(ticksBeforeTheEnd > 0, "the event loop ran while the connection was ending");
    QCOMPARE(server.connections().front().received, message);
}

// A server that serves one client at a time would refuse a connection made while it still
// ends the last one: connecting again at once waits for the old close, and then connects.
void NetworkPortTest::newConnectionWaitsForTheOldClose()
{
    HoldingServer server;
    TLazSerial port;
    QVERIFY(connectAndSend(port, server.address(), QByteArray(960, 'x')));
    QSignalSpy opened(&port, &TLazSerial::Opened);
    port.ClosePort();
    port.OpenPort();
    QVERIFY(port.isConnecting());
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, waitMs);
    const auto seen = server.connections();
    QCOMPARE(seen.size(), size_t(2));
    QVERIFY(seen[0].ended > 0);
    QVERIFY2(seen[0].ended < seen[1].accepted, "the first connection ended before the second");
}

// A server whose queue of connections is full never answers the connection: the attempt ends
// after the time limit with its own cause, and the window's thread is never held meanwhile.
void NetworkPortTest::serverThatNeverAcceptsTimesOut()
{
    const UnacceptedPort unaccepted;
    QVERIFY(unaccepted.port != 0);
    const quint16 port = unaccepted.port;

    board::Session session(QStringLiteral("rfc2217://127.0.0.1:%1").arg(port));
    session.port().connectTimeoutMs = 1000;
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] { ++ticks; });
    tick.start(50);
    const board::Result opened = session.open();
    QCOMPARE(int(opened.outcome), int(board::Outcome::OpenFailed));
    QCOMPARE(opened.detail,
             QStringLiteral("rfc2217://127.0.0.1:%1: sem resposta do servidor em 1 s").arg(port));
    QVERIFY2(ticks >= 10, "the event loop ran while the connection was awaited");
    QVERIFY(!session.port().Active());
}

void NetworkPortTest::greetingIsNeverLost_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("announceMs");
    for (const char *kind : {"rfc2217", "tcp"}) {
        QTest::addRow("%s, greeting after 50 ms", kind) << QString::fromLatin1(kind) << 50;
        QTest::addRow("%s, greeting after 1 s", kind) << QString::fromLatin1(kind) << 1000;
    }
}

// Over a link with 300 ms of round trip the greeting can come while the client still
// negotiates; none of it may be thrown away, or the read-back never sees its third line.
void NetworkPortTest::greetingIsNeverLost()
{
    QFETCH(QString, kind);
    QFETCH(int, announceMs);
    board->setAnnounceDelay(announceMs);
    ser2net = std::make_unique<Ser2net>();
    QString why;
    REQUIRE_SER2NET_ADDRESS();
    QVERIFY2(ser2net->start(board->devicePath(), dir->path(), why), qPrintable(why));
    DelayingProxy proxy(kind == QLatin1String("rfc2217") ? ser2net->rfc2217Port : ser2net->tcpPort,
                        150);
    const Run result =
        run({"read", QStringLiteral("%1://127.0.0.1:%2").arg(kind).arg(proxy.port()), "--verbose"});
    QVERIFY2(result.status == 0, qPrintable(result.err));
    QVERIFY(result.err.contains(QStringLiteral("placa: VELMORA 1 - Controladora RX TX LINK")));
    QVERIFY(result.out.contains(QStringLiteral("Indicativo: PY2TST")));
}

QTEST_GUILESS_MAIN(NetworkPortTest)
#include "network_port_test.moc"
