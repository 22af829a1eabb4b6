#pragma once

// Network fixtures on the loopback, for the tests and benchmarks of network ports: Debian's
// ser2net in front of the simulated board, a proxy that slows a link down, and free ports.
// Linux only (the kernel's socket table says who listens). Needs Qt Network.

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace ser2net_support {

inline constexpr int kStartMs = 15000;

// A TCP port on the loopback that nobody listens on at the moment.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Someone listens on this loopback port (the kernel's table of TCP sockets says so).
inline bool listening(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local =
        QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields.at(1) == local && fields.at(3) == "0A")
            return true;
    }
    return false;
}

// ser2net 4 in the foreground, from a configuration written here: a RFC 2217 accepter and a
// raw TCP one on the loopback, both in front of the board's pseudo-terminal.
class Ser2net {
public:
    bool start(const QString &device, const QString &folder, QString &why)
    {
        const QString program = QStandardPaths::findExecutable(
            QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        if (program.isEmpty()) {
            why = QStringLiteral("ser2net is not installed (scripts/deps installs it)");
            return false;
        }
        rfc2217Port = freePort();
        tcpPort = freePort();
        const QString config = folder + QStringLiteral("/ser2net.yaml");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral("connection: &rfc2217\n"
                                  "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                                  "  connector: serialdev,%3,9600n81,local\n"
                                  "  options:\n"
                                  "    kickolduser: true\n"
                                  "connection: &raw\n"
                                  "  accepter: tcp,127.0.0.1,%2\n"
                                  "  connector: serialdev,%3,9600n81,local\n"
                                  "  options:\n"
                                  "    kickolduser: true\n")
                       .arg(rfc2217Port)
                       .arg(tcpPort)
                       .arg(device)
                       .toUtf8());
        file.close();
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program,
                      {QStringLiteral("-n"), QStringLiteral("-c"), config, QStringLiteral("-P"),
                       folder + QStringLiteral("/ser2net.pid")});
        if (!process.waitForStarted(kStartMs)) {
            why = process.errorString();
            return false;
        }
        // Ready once both accepters listen. Not by connecting: a connection opens the board's
        // port, and ser2net holds it a while after.
        for (const quint16 port : {rfc2217Port, tcpPort}) {
            if (!QTest::qWaitFor([&] { return listening(port); }, kStartMs)) {
                why = QStringLiteral("ser2net did not listen on %1").arg(port);
                return false;
            }
        }
        return true;
    }
    ~Ser2net()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();  // its own PID: nothing else is touched
            if (!process.waitForFinished(3000))
                process.kill();
            process.waitForFinished(3000);
        }
    }
    QString rfc2217() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(rfc2217Port); }
    QString tcp() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(tcpPort); }

    QProcess process;
    quint16 rfc2217Port = 0;
    quint16 tcpPort = 0;
};

// Forwards each piece after a delay each way, in order: a slow link on the loopback.
class DelayingProxy : public QObject {
public:
    DelayingProxy(quint16 target, int oneWayMs) : m_target(target), m_delay(oneWayMs)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                client->setParent(this);
                auto *upstream = new QTcpSocket(this);
                upstream->connectToHost(QHostAddress::LocalHost, m_target);
                pipe(client, upstream);
                pipe(upstream, client);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    // What `from` sends reaches `to` m_delay later; an end closes the other once all is over.
    void pipe(QTcpSocket *from, QTcpSocket *to)
    {
        connect(from, &QTcpSocket::readyRead, this, [this, from, to] {
            const QByteArray piece = from->readAll();
            QTimer::singleShot(m_delay, to, [to, piece] {
                if (to->state() == QAbstractSocket::ConnectedState)
                    to->write(piece);
            });
        });
        connect(from, &QTcpSocket::disconnected, this, [this, to] {
            QTimer::singleShot(m_delay, to, [to] { to->disconnectFromHost(); });
        });
    }

    QTcpServer m_server;
    quint16 m_target;
    int m_delay;
};

}  // namespace ser2net_support

using ser2net_support::DelayingProxy;
using ser2net_support::freePort;
using ser2net_support::Ser2net;
