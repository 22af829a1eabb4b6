// Network ports against the servers and bridges that sites run, and the paths between: Debian's
// ser2net with the options of the ser2net.yaml its package ships (a banner before the board's
// first byte; one client at a time without kickolduser), pyserial's RFC 2217 server, a bridge
// that opened the board's line before the connection, a server that replays what the board
// said, servers of the other kind than the address says, a path that drops packets and a name
// server that never answers.
//
// It runs in a network namespace of its own (tests/own_network.sh): only a loopback, nftables
// rules on it, and (unless in a plain chroot) a resolv.conf naming the test's own silent name
// server. The rows that need the namespace skip without it, and so do those of ser2net where it
// finds no address to serve on. tarvek-cli's commands run in-process, so the servers and the
// board live on this thread's event loop while a command waits.

#include "cli/commands.h"
#include "serial/lazserial.h"
#include "fake_board.h"
#include "support/cli_run.h"
#include "tools/network_fixtures.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int waitMs = 15000;

bool ownNetwork()
{
    return qEnvironmentVariableIntValue("TARVEK_OWN_NETWORK") == 1;
}

#define REQUIRE_OWN_NETWORK()                                                                      \
    do {                                                                                           \
        if (!ownNetwork())                                                                         \
            QSKIP("needs a network namespace of its own (tests/own_network.sh)");                  \
    } while (false)

// The board's settings with the courtesy beep set to 3, as "write --set beep=3" sends them.
QByteArray changedConfig()
{
    return QByteArray(FakeBoard::defaultConfig).replace(12, 2, "03");
}

void commandRows(const char *server)
{
    for (const char *kind : {"rfc2217", "tcp"}) {
        QTest::addRow("%s %s read", server, kind)
            << QString::fromLatin1(kind) << QStringList{"read"} << QByteArray();
        QTest::addRow("%s %s write --set", server, kind)
            << QString::fromLatin1(kind) << QStringList{"write", "--set", "beep=3"}
            << changedConfig();
        QTest::addRow("%s %s beep", server, kind)
            << QString::fromLatin1(kind) << QStringList{"beep", "7"} << QByteArray("tocarbeep07");
        QTest::addRow("%s %s reset", server, kind)
            << QString::fromLatin1(kind) << QStringList{"reset"} << QByteArray("RESET");
    }
}

// Whether any Telnet command byte reached the board.
bool holdsTelnet(const QByteArray &received)
{
    return received.contains(char(0xFF));
}

}  // namespace

class NetworkSiteTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeBoard> board;
    std::unique_ptr<QTemporaryDir> dir;

    qint64 lastRunMs = 0;
    CliRun run(const QStringList &arguments, int readBackMs = waitMs, int writeMs = waitMs)
    {
        QElapsedTimer clock;
        clock.start();
        CliRun result = runCli(arguments, {readBackMs, writeMs});
        lastRunMs = clock.elapsed();
        return result;
    }
    // What a case gave, for the record (never judged by time): status, time, the first line
    // of the message, and what the board (or the server in its place) received.
    void tell(const CliRun &result, const QByteArray &received)
    {
        qInfo("case %s: exit %d, %lld ms, board got %s, says: %s", QTest::currentDataTag(),
              result.status, lastRunMs, received.toHex().constData(),
              qPrintable(result.err.section(QLatin1Char('\n'), 0, 0)));
    }
    // What the board received once the server has let its line go: nothing comes later.
    QByteArray boardReceivedAtTheEnd()
    {
        if (!QTest::qWaitFor([&] { return !board->isPeerOpen(); }, waitMs))
            return "(the server still holds the board's line)";
        return board->received();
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
        board.reset();
        dir.reset();
    }

    // Debian's ser2net.yaml greets every connection with its banner, three line ends before the
    // board's first byte: the board's lines are found after it, and nothing else changes.
    void debianSer2net_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("sent");
        commandRows("ser2net");
    }
    void debianSer2net()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, sent);
        Ser2net ser2net;
        QString why;
        Ser2netSite site;
        site.debianDefaults = true;
        REQUIRE_SER2NET_ADDRESS();
        QVERIFY2(ser2net.start(board->devicePath(), dir->path(), why, site), qPrintable(why));
        const QString address =
            kind == QLatin1String("rfc2217") ? ser2net.rfc2217() : ser2net.tcp();
        const QString command = arguments.takeFirst();
        const CliRun result = run(QStringList{command, address} + arguments);
        tell(result, board->received());
        QVERIFY2(result.status == 0, qPrintable(result.err));
        if (command == QLatin1String("read"))
            QVERIFY2(result.out.contains(QStringLiteral("Indicativo: PY2TST")),
                     qPrintable(result.out));
        QTRY_COMPARE_WITH_TIMEOUT(board->received(), sent, waitMs);
        QCOMPARE(boardReceivedAtTheEnd(), sent);
    }

    // pyserial's RFC 2217 server opens the board's line at its own start and keeps it; what
    // the board said meanwhile waits in the line for the first client.
    void pyserialServer_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("read") << QString() << QStringList{"read"} << QByteArray();
        QTest::newRow("write --set")
            << QString() << QStringList{"write", "--set", "beep=3"} << changedConfig();
        QTest::newRow("beep") << QString() << QStringList{"beep", "7"} << QByteArray("tocarbeep07");
        QTest::newRow("reset") << QString() << QStringList{"reset"} << QByteArray("RESET");
    }
    void pyserialServer()
    {
        REQUIRE_OWN_NETWORK();
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, sent);
        PyserialServer server;
        QString why;
        QVERIFY2(server.start(board->devicePath(), QStringLiteral(TARVEK_PYSERIAL_ON_PTY), why),
                 qPrintable(why));
        QTRY_VERIFY_WITH_TIMEOUT(board->isPeerOpen(), waitMs);
        const QString command = arguments.takeFirst();
        const CliRun result = run(QStringList{command, server.rfc2217()} + arguments);
        tell(result, board->received());
        QVERIFY2(result.status == 0, qPrintable(result.err));
        // The COM-PORT option was agreed: no word of a refusal or of silence.
        QVERIFY2(!result.err.contains(QStringLiteral("COM-PORT")), qPrintable(result.err));
        QTRY_VERIFY_WITH_TIMEOUT(board->received().endsWith(sent), waitMs);
        // The wake, if any, sent the reset command before; nothing else reached the board.
        const QByteArray got = board->received();
        QVERIFY2(got == sent || got == "RESET" + sent, got.constData());
    }

    // A port that serves one client: the second is told by the server, and the tool quotes it.
    void serverRefusesTheConnection_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("kind");
        QTest::newRow("ser2net without kickolduser, tcp") << "ser2net"
                                                          << "tcp";
        QTest::newRow("ser2net without kickolduser, rfc2217") << "ser2net"
                                                              << "rfc2217";
        QTest::newRow("a server that closes with a text") << "scripted"
                                                          << "tcp";
    }
    void serverRefusesTheConnection()
    {
        QFETCH(QString, server);
        QFETCH(QString, kind);
        Ser2net ser2net;
        ScriptedServer scripted([](QTcpSocket *client, ScriptedServer &) {
            client->write("Port already in use\r\n");
            client->disconnectFromHost();
        });
        QTcpSocket holder;  // the operator who got there first
        QString address = scripted.address(qPrintable(kind));
        if (server == QLatin1String("ser2net")) {
            QString why;
            Ser2netSite site;
            site.debianDefaults = true;
            site.kickOldUser = false;
            REQUIRE_SER2NET_ADDRESS();
            QVERIFY2(ser2net.start(board->devicePath(), dir->path(), why, site), qPrintable(why));
            address = kind == QLatin1String("rfc2217") ? ser2net.rfc2217() : ser2net.tcp();
            holder.connectToHost(QHostAddress::LocalHost,
                                 kind == QLatin1String("rfc2217") ? ser2net.rfc2217Port
                                                                  : ser2net.tcpPort);
            QVERIFY(holder.waitForConnected(waitMs));
            QTRY_VERIFY_WITH_TIMEOUT(board->isPeerOpen(), waitMs);
            board->clearReceived();
        }
        const CliRun result = run({"beep", address, "7"}, 4000);
        tell(result, board->received());
        QCOMPARE(result.status, 2);
        QVERIFY2(result.err.contains(QStringLiteral("\"Port already in use\"")),
                 qPrintable(result.err));
        QVERIFY2(result.err.contains(QStringLiteral("em uso ou foi recusada pelo servidor")),
                 qPrintable(result.err));
        QVERIFY2(result.err.contains(address), qPrintable(result.err));
        QCOMPARE(board->received(), QByteArray());
    }

    // A bridge that opened the board's line at its own start: the connection restarts nothing,
    // so no greeting comes unless the tool wakes the board.
    void bridgeThatKeepsTheLineOpen_data()
    {
        QTest::addColumn<QStringList>("arguments");  // after the port
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("sent");  // what the board receives, the wake included
        QTest::addColumn<QString>("says");     // a part of standard error
        QTest::newRow("read wakes it with a reset")
            << QStringList{"read", "--verbose"} << 0 << QByteArray("RESET") << "não se anunciou";
        QTest::newRow("beep after the wake")
            << QStringList{"beep", "7"} << 0 << QByteArray("RESETtocarbeep07") << "";
        QTest::newRow("reset goes at once")
            << QStringList{"reset"} << 0 << QByteArray("RESET") << "";
        QTest::newRow("--no-wake leaves it alone")
            << QStringList{"read", "--no-wake"} << 3 << QByteArray()
            << "Sem comunicação com a controladora";
    }
    void bridgeThatKeepsTheLineOpen()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QByteArray, sent);
        QFETCH(QString, says);
        OpenLineBridge bridge(board->devicePath(), OpenLineBridge::WhileAlone::Lost);
        QVERIFY(bridge.isValid());
        // The board greeted the bridge at its open, with nobody connected.
        QTRY_VERIFY_WITH_TIMEOUT(bridge.heardAlone().contains(FakeBoard::defaultConfig), waitMs);
        const QString command = arguments.takeFirst();
        const CliRun result = run(QStringList{command, bridge.tcp()} + arguments, 6000);
        QTest::qWait(200);
        tell(result, board->received());
        QVERIFY2(result.status == status, qPrintable(result.err));
        QVERIFY2(result.err.contains(says), qPrintable(result.err));
        QTRY_COMPARE_WITH_TIMEOUT(board->received(), sent, waitMs);
        QTest::qWait(200);
        QCOMPARE(board->received(), sent);
    }

    // A server that keeps what the board said while nobody was connected and hands it over
    // first: a greeting from before, then the board's present one. The present one counts.
    void replayedGreetingIsNotTaken()
    {
        const QByteArray stale = "PY2OLD    1505105075012041231011";
        ScriptedServer server([&](QTcpSocket *client, ScriptedServer &) {
            client->write(FakeBoard::greeting + stale + "\r\nmais texto da placa\r\n"
                          + FakeBoard::greeting + FakeBoard::defaultConfig + "\r\n");
        });
        const CliRun result = run({"read", server.address("tcp")});
        QVERIFY2(result.status == 0, qPrintable(result.err));
        QVERIFY2(result.out.contains(QStringLiteral("Indicativo: PY2TST")), qPrintable(result.out));
        QVERIFY2(!result.out.contains(QStringLiteral("PY2OLD")), qPrintable(result.out));
    }

    // The address's kind against the server's: the tool says which form to use, and nothing of
    // Telnet reaches the board.
    void wrongKindOfAddress_data()
    {
        QTest::addColumn<QString>("given");  // the address's kind
        QTest::addColumn<QString>("says");
        QTest::newRow("rfc2217:// to a raw server") << "rfc2217"
                                                    << "use tcp://";
        QTest::newRow("tcp:// to a RFC 2217 server") << "tcp"
                                                     << "use rfc2217://";
    }
    void wrongKindOfAddress()
    {
        QFETCH(QString, given);
        QFETCH(QString, says);
        Ser2net ser2net;
        QString why;
        REQUIRE_SER2NET_ADDRESS();
        QVERIFY2(ser2net.start(board->devicePath(), dir->path(), why), qPrintable(why));
        // The other kind's port under this kind's name.
        const quint16 port =
            given == QLatin1String("rfc2217") ? ser2net.tcpPort : ser2net.rfc2217Port;
        const QString address = QStringLiteral("%1://127.0.0.1:%2").arg(given).arg(port);
        const CliRun result = run({"write", address, "--set", "beep=3"}, 6000, 3000);
        const QByteArray received = boardReceivedAtTheEnd();
        tell(result, received);
        QVERIFY2(result.status != 0, qPrintable(result.err));
        QVERIFY2(result.err.contains(says), qPrintable(result.err));
        QVERIFY2(!holdsTelnet(received), received.toHex().constData());
    }

    // A connect that fails at once (no route to the address in this namespace) says so once,
    // with the address and the cause.
    void immediateFailureKeepsItsCause()
    {
        REQUIRE_OWN_NETWORK();
        const QString address = QStringLiteral("rfc2217://192.0.2.1:2217");
        const CliRun result = run({"read", address});
        tell(result, QByteArray());
        QCOMPARE(result.status, 2);
        QVERIFY2(result.err.contains(address + QStringLiteral(": rede inalcançável")),
                 qPrintable(result.err));
        QCOMPARE(result.err.count(QStringLiteral("Erro: Porta Serial não acessível!")), 1);
    }

    // A path that stops carrying the tool's data: the send is not a success, and nothing of it
    // reaches the board once the tool has said it failed.
    void deadPathIsAFailedSend_data()
    {
        QTest::addColumn<bool>("blackHole");  // every packet, from the greeting on
        QTest::newRow("data segments dropped") << false;
        QTest::newRow("black hole after the greeting") << true;
    }
    void deadPathIsAFailedSend()
    {
        REQUIRE_OWN_NETWORK();
        QFETCH(bool, blackHole);
        LoopbackRules rules;
        QPointer<QTcpSocket> served;
        bool holeMade = !blackHole;
        ScriptedServer server([&](QTcpSocket *client, ScriptedServer &self) {
            served = client;
            client->write(FakeBoard::greeting + FakeBoard::defaultConfig + "\r\n");
            client->flush();  // on the loopback, in the tool's receive queue from now on
            if (blackHole)
                holeMade = rules.blackHole(self.port());
        });
        if (!blackHole)
            QVERIFY2(rules.dropDataTo(server.port()), qPrintable(rules.error));
        const CliRun result =
            run({"write", server.address("tcp"), "--set", "beep=3"}, waitMs, 3000);
        QVERIFY2(holeMade, qPrintable(rules.error));
        // The path comes back: a connection given up was reset, so no retransmission delivers
        // the message behind the operator's back; one ended in order delivers it now.
        QVERIFY(bringThePathBack(rules, server, served, waitMs));
        tell(result, server.received);
        QVERIFY2(result.status == 5, qPrintable(result.err));
        QCOMPARE(server.received, QByteArray());
    }

    // The modem lines are the operator's: each can be left low, and DTR then is not pulsed.
    void modemLinesAsAsked_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("dtr");  // the SET-CONTROL values asked for
        QTest::addColumn<int>("rts");
        QTest::newRow("both raised") << QStringList() << 8 << 11;
        QTest::newRow("--dtr-low") << QStringList{"--dtr-low"} << 9 << 11;
        QTest::newRow("--rts-low") << QStringList{"--rts-low"} << 8 << 12;
        QTest::newRow("both low") << QStringList{"--dtr-low", "--rts-low"} << 9 << 12;
    }
    void modemLinesAsAsked()
    {
        QFETCH(QStringList, options);
        QFETCH(int, dtr);
        QFETCH(int, rts);
        const auto control = [](int value) {
            return QByteArray("\xFF\xFA\x2C\x05") + char(value) + QByteArray("\xFF\xF0");
        };
        ScriptedServer server([](QTcpSocket *client, ScriptedServer &) {
            client->write(QByteArray("\xFF\xFD\x2C") + FakeBoard::greeting
                          + FakeBoard::defaultConfig + "\r\n");
        });
        const CliRun result = run(QStringList{"read", server.address("rfc2217")} + options);
        QVERIFY2(result.status == 0, qPrintable(result.err));
        QTRY_VERIFY_WITH_TIMEOUT(server.received.contains(control(rts)), waitMs);
        QVERIFY(server.received.contains(control(dtr)));
        QVERIFY(!server.received.contains(control(dtr == 8 ? 9 : 8)));
        QVERIFY(!server.received.contains(control(rts == 11 ? 12 : 11)));
    }

    // A linked port whose path turns into a black hole, with nothing to send: the connection's
    // own keep-alive notices it and the link is lost, where it would otherwise stand for hours.
    void deadPathWhileLinkedIsALoss()
    {
        REQUIRE_OWN_NETWORK();
        LoopbackRules rules;
        ScriptedServer server([](QTcpSocket *client, ScriptedServer &) {
            client->write(FakeBoard::greeting + FakeBoard::defaultConfig + "\r\n");
        });
        TLazSerial port;
        port.Device = server.address("tcp");
        port.deadPathMs = 5000;  // 25 s unless told
        bool opened = false, lost = false;
        connect(&port, &TLazSerial::Opened, this, [&] { opened = true; });
        connect(&port, &TLazSerial::DeviceLost, this, [&] { lost = true; });
        connect(&port, &TLazSerial::OnRxData, this, [&] { port.ReadPending(); });
        port.OpenPort();
        QTRY_VERIFY_WITH_TIMEOUT(opened, waitMs);
        QVERIFY2(rules.blackHole(server.port()), qPrintable(rules.error));
        QElapsedTimer clock;
        clock.start();
        // Bounded well above what the keep-alive takes; the figure is for the record.
        QTRY_VERIFY_WITH_TIMEOUT(lost, 4 * waitMs);
        qInfo("a dead path was noticed after %lld ms", clock.elapsed());
        QVERIFY(!port.Active());
    }

    // A name server that never answers: the program ends at its connect limit, and says the
    // name did not resolve, not that a server did not answer.
    void nameServerThatNeverAnswers()
    {
        REQUIRE_OWN_NETWORK();
        if (qEnvironmentVariableIntValue("TARVEK_OWN_RESOLVER") != 1)
            QSKIP("needs a resolv.conf of its own, which a root that is no mount point (a plain "
                  "chroot) cannot have (tests/own_network.sh)");
        SilentNameServer names;
        QString why;
        QVERIFY2(names.start(why), qPrintable(why));
        const CliRun result = run({"read", "rfc2217://placa.sitio.example:2217"});
        tell(result, QByteArray());
        QCOMPARE(result.status, 2);
        QVERIFY(names.questions > 0);  // the look-up went to the namespace's own server
        QVERIFY2(result.err.contains(QStringLiteral("não foi resolvido a tempo")),
                 qPrintable(result.err));
        QVERIFY2(!result.err.contains(QStringLiteral("sem resposta do servidor")),
                 qPrintable(result.err));
    }
};

QTEST_GUILESS_MAIN(NetworkSiteTest)
#include "network_site_test.moc"
