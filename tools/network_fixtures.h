#pragma once

// Network fixtures on the loopback, for the tests and benchmarks of network ports: Debian's
// ser2net in front of the simulated board, a proxy that slows a link down, a server that never
// closes, and free ports.
// Linux only (the kernel's socket table says who listens). Needs Qt Network.

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A server that never closes a connection: it accepts, keeps what each client sends and notes
// when the client ended it (its end for writing, or a reset), but holds its own side open until
// it is destroyed. It runs on a thread of its own, so that it keeps listening while the
// client's thread is busy. The events are numbered in the order the server saw them.
class HoldingServer {
public:
    HoldingServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&at), length) != 0
            || ::listen(m_listener, 8) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&at), &length) != 0
            || ::pipe2(m_stop, O_CLOEXEC) != 0)
            return;
        m_port = ntohs(at.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~HoldingServer()
    {
        if (m_thread.joinable()) {
            const char stop = 0;
            [[maybe_unused]] const ssize_t ignored = ::write(m_stop[1], &stop, 1);
            m_thread.join();
        }
        for (const int fd : {m_listener, m_stop[0], m_stop[1]})
            if (fd >= 0)
                ::close(fd);
    }
    HoldingServer(const HoldingServer &) = delete;
    HoldingServer &operator=(const HoldingServer &) = delete;

    QString address() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_port); }

    // The order in which the server saw each connection come and end: 0 for not yet.
    struct Seen {
        int accepted = 0;
        int ended = 0;
        QByteArray received;
    };
    std::vector<Seen> connections() const
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        return m_seen;
    }
    int ended() const
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        return int(std::count_if(m_seen.begin(), m_seen.end(),
                                 [](const Seen &seen) { return seen.ended > 0; }));
    }

private:
    void serve()
    {
        std::vector<int> clients;  // by connection; -1 once its end was seen
        for (;;) {
            std::vector<pollfd> watched{{m_stop[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
            for (const int fd : clients)
                watched.push_back({fd, short(fd >= 0 ? POLLIN : 0), 0});
            if (::poll(watched.data(), nfds_t(watched.size()), -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (watched[0].revents)
                break;
            // Ends before arrivals: what one wake-up brings, the older connection had first.
            for (size_t i = 0; i < clients.size(); ++i) {
                if (clients[i] < 0 || !watched[i + 2].revents)
                    continue;
                char buffer[4096];
                const ssize_t got = ::recv(clients[i], buffer, sizeof buffer, 0);
                const std::lock_guard<std::mutex> hold(m_mutex);
                if (got > 0) {
                    m_seen[i].received.append(buffer, got);
                    continue;
                }
                m_seen[i].ended = ++m_events;
                m_held.push_back(clients[i]);  // never closed while the server lives
                clients[i] = -1;
            }
            if (watched[1].revents & POLLIN) {
                const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    const std::lock_guard<std::mutex> hold(m_mutex);
                    clients.push_back(client);
                    m_seen.push_back({++m_events, 0, {}});
                }
            }
        }
        for (const int fd : clients)
            if (fd >= 0)
                ::close(fd);
        for (const int fd : m_held)
            ::close(fd);
    }

    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    quint16 m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
    std::vector<int> m_held;
    int m_events = 0;
};

}  // namespace ser2net_support

using ser2net_support::DelayingProxy;
using ser2net_support::freePort;
using ser2net_support::HoldingServer;
using ser2net_support::Ser2net;
