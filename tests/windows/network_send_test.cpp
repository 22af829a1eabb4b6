// A network port's send on Windows, under Wine: a message counts as sent only once the server has
// acknowledged its every byte, as Windows tells it (SIO_TCP_INFO); where Windows cannot tell
// (older than 10 1703, and Wine), it counts as sent after a stated wait, and --verbose says so.
// tarvek-cli's write runs in-process against a server of the test's own on the loopback, playing
// the board; what Windows answers is stood in for (tcpwatch::setTcpInfoForTests), as the server
// it models would make it answer: acknowledgements that keep up with what it reads, ones that
// stop after the board's greeting, or the refusals an older Windows gives.

#include "cli/commands.h"
#include "serial/tcp_watch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <winsock2.h>

namespace {

const QByteArray boardGreeting =
    QByteArrayLiteral("VELMORA 1 - Controladora RX TX LINK\r\nFirmware 1.0 pronto\r\nPY2TST    "
                      "1505105075012041231011\r\n");
// What `write --set beep=3` sends to that board.
const QByteArray sentConfig = QByteArrayLiteral("PY2TST    1503105075012041231011");

// The board's side: one connection, taken as Winsock gives it, so that the end of it tells an
// orderly close from a reset. Wine tells both alike (recv() gives 0, FD_CLOSE no error); a send
// after the end tells them apart: a connection ended in order still takes one, a reset one
// takes nothing. Reads as it comes, from the event loop.
class BoardServer : public QTcpServer {
public:
    BoardServer()
    {
        listen(QHostAddress::LocalHost);
        m_poll.setInterval(2);
        connect(&m_poll, &QTimer::timeout, this, [this] { take(); });
    }
    ~BoardServer() override
    {
        if (m_client != INVALID_SOCKET)
            ::closesocket(m_client);
        if (m_event != WSA_INVALID_EVENT)
            ::WSACloseEvent(m_event);
    }

    QString address() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(serverPort()); }
    QByteArray received;
    bool ended = false;  // the tool's end came
    bool reset = false;  // ... as a reset
    int endError = 0;

    // Reads what is left until the tool's end, for at most `ms`.
    void drain(int ms)
    {
        (void)QTest::qWaitFor([this] { return ended; }, ms);
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        m_client = SOCKET(descriptor);
        m_event = ::WSACreateEvent();
        ::WSAEventSelect(m_client, m_event, FD_READ | FD_CLOSE);  // and non-blocking
        ::send(m_client, boardGreeting.constData(), int(boardGreeting.size()), 0);
        m_poll.start();
    }

private:
    void take()
    {
        WSANETWORKEVENTS events{};
        ::WSAEnumNetworkEvents(m_client, m_event, &events);
        char chunk[512];
        int got = 0;
        while ((got = ::recv(m_client, chunk, sizeof chunk, 0)) > 0)
            received.append(chunk, got);
        if (got == 0 || (events.lNetworkEvents & FD_CLOSE)) {
            ended = true;
            const int error = events.iErrorCode[FD_CLOSE_BIT];
            const bool taken = ::send(m_client, "?", 1, 0) == 1;
            endError = error ? error : taken ? 0 : ::WSAGetLastError();
            reset = error == WSAECONNRESET || error == WSAECONNABORTED || !taken;
            m_poll.stop();
        }
    }

    SOCKET m_client = INVALID_SOCKET;
    WSAEVENT m_event = WSA_INVALID_EVENT;
    QTimer m_poll;
};

}  // namespace

class NetworkSendTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { tcpwatch::setTcpInfoForTests({}); }

    // What Wine itself answers, for the record: the rows below stand in for it.
    void systemsOwnAnswer()
    {
        BoardServer server;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(socket.waitForConnected(5000));
        const tcpwatch::Unacknowledged said =
            tcpwatch::unacknowledged(socket.socketDescriptor(), 0);
        const QString watch = tcpwatch::watchThePath(socket.socketDescriptor());
        qInfo("SIO_TCP_INFO: %s; the path's watch: %s",
              said.known ? "answers" : qPrintable(QStringLiteral("error %1").arg(said.error)),
              watch.isEmpty() ? "all taken" : qPrintable(watch));
        // A refusal is one of those the rows below stand in for.
        if (!said.known)
            QVERIFY2(said.error == WSAEOPNOTSUPP || said.error == WSAEINVAL,
                     qPrintable(QString::number(said.error)));
    }

    void sendCountsOnlyWhatTheServerAcknowledged_data()
    {
        QTest::addColumn<int>("answer");  // 0: acknowledgements as the server reads; else the error
        QTest::addColumn<bool>("stalls");  // the server's acknowledgements stop after the greeting
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("reset");    // the connection ended by a reset, not in order
        QTest::addColumn<QString>("says");  // in what the tool says (--verbose)
        QTest::newRow("acknowledged")
            << 0 << false << 0 << false
            << QStringLiteral("Configuração enviada com sucesso para a placa controladora!");
        QTest::newRow("acknowledgements stop")
            << 0 << true << 5 << true
            << QStringLiteral("Falha ao enviar a configuração para a placa controladora!");
        QTest::newRow("SIO_TCP_INFO refused: WSAEOPNOTSUPP")
            << int(WSAEOPNOTSUPP) << false << 0 << false
            << QStringLiteral("(SIO_TCP_INFO, erro 10045): cada mensagem conta como enviada");
        QTest::newRow("SIO_TCP_INFO refused: WSAEINVAL")
            << int(WSAEINVAL) << true << 0 << false
            << QStringLiteral("(SIO_TCP_INFO, erro 10022): cada mensagem conta como enviada");
    }
    void sendCountsOnlyWhatTheServerAcknowledged()
    {
        QFETCH(int, answer);
        QFETCH(bool, stalls);
        QFETCH(int, status);
        QFETCH(bool, reset);
        QFETCH(QString, says);
        BoardServer server;
        QVERIFY(server.isListening());
        // Windows' figures as that server makes them: what it has received counts as sent, and
        // as acknowledged up to where its acknowledgements stop.
        tcpwatch::setTcpInfoForTests([&](qintptr) {
            tcpwatch::TcpInfo info;
            info.error = answer;
            info.bytesOut = server.received.size();
            info.bytesInFlight = stalls ? server.received.size() : 0;
            return info;
        });
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        QElapsedTimer clock;
        clock.start();
        const int got = tarvekcli::runCommandLine(
            {QStringLiteral("write"), server.address(), QStringLiteral("--set"),
             QStringLiteral("beep=3"), QStringLiteral("--no-backup"), QStringLiteral("--verbose")},
            outStream, errStream, {5000, 1500});
        const qint64 tookMs = clock.elapsed();
        errStream.flush();
        server.drain(5000);
        qInfo("%s: exit %d after %lld ms; the server got '%s', %s; says: %s",
              QTest::currentDataTag(), got, tookMs, server.received.constData(),
              !server.ended      ? "no end"
                  : server.reset ? qPrintable(QStringLiteral("reset (%1)").arg(server.endError))
                                 : "ended in order",
              qPrintable(err.simplified()));
        QCOMPARE(got, status);
        QVERIFY2(err.contains(says), qPrintable(err));
        QVERIFY2(server.received.startsWith(sentConfig), server.received.constData());
        QVERIFY(server.ended);
        QCOMPARE(server.reset, reset);
    }
};

QTEST_GUILESS_MAIN(NetworkSendTest)
#include "network_send_test.moc"
