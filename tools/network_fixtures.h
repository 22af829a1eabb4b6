#pragma once

// Network fixtures on the loopback, for the tests and benchmarks of network ports: Debian's
// ser2net in front of the simulated board (as our tests set it up, or with the options of the
// ser2net.yaml that Debian ships), pyserial's RFC 2217 server, a bridge that holds the board's
// line open from its own start, a proxy that slows a link down, nftables rules, a name server
// that never answers, a server that never closes, and free ports. Linux only (the kernel's
// socket table says who listens). Needs Qt Network.

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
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

// Someone listens on this port of the loopback, or of every address (the kernel's table of
// TCP sockets says so).
inline bool listening(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray number = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields.at(3) == "0A"
            && (fields.at(1) == "0100007F:" + number || fields.at(1) == "00000000:" + number))
            return true;
    }
    return false;
}

// The options a site's ser2net may have.
struct Ser2netSite {
    // The banner and options of the ser2net.yaml that Debian's package ships: every connection
    // is greeted with "\r\nser2net port ... (Debian GNU/Linux)\r\n\r\n" before the board's
    // first byte.
    bool debianDefaults = false;
    // A new connection takes the port from the one that holds it; without it (ser2net's own
    // default) a second client is told "Port already in use" and closed.
    bool kickOldUser = true;
};

inline QString ser2netOptions(const Ser2netSite &site)
{
    QString options;
    if (site.debianDefaults)
        options += QStringLiteral("    banner: *banner\n    telnet-brk-on-sync: true\n");
    if (site.kickOldUser)
        options += QStringLiteral("    kickolduser: true\n");
    return options.isEmpty() ? options : QStringLiteral("  options:\n") + options;
}

// A listening socket on the loopback, of the system's own, with this backlog; -1 when none.
inline int loopbackListener(int backlog, quint16 &port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&at), length) != 0
        || ::listen(listener, backlog) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&at), &length) != 0) {
        if (listener >= 0)
            ::close(listener);
        return -1;
    }
    port = ntohs(at.sin_port);
    return listener;
}

// A port on the loopback whose listener never accepts and whose queue is full: a connection to
// it is neither made nor refused, and only the connect's own limit ends it.
class UnacceptedPort {
public:
    UnacceptedPort()
    {
        m_listener = loopbackListener(0, port);
        if (m_listener < 0)
            return;
        for (int i = 0; i < 4; ++i) {  // nobody accepts these
            m_fillers.push_back(std::make_unique<QTcpSocket>());
            m_fillers.back()->connectToHost(QHostAddress::LocalHost, port);
            m_fillers.back()->waitForConnected(300);
        }
    }
    ~UnacceptedPort()
    {
        if (m_listener >= 0)
            ::close(m_listener);
    }
    quint16 port = 0;

private:
    int m_listener = -1;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};

// A process of the test's own, ended by its PID.
inline void endProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000))
        process.kill();
    process.waitForFinished(3000);
}

// Whether ser2net can take an accepter on 127.0.0.1 here. It looks its listening address up
// with AI_ADDRCONFIG, which finds no IPv4 address on a host whose only one is the loopback's
// (a chroot or a build system without network): it then says "Unable to find a valid name on
// the name server" and serves nothing. tests/own_network.sh gives its namespace one more.
inline bool ser2netFindsItsAddress(QString &why)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICHOST;
    addrinfo *found = nullptr;
    const int status = ::getaddrinfo("127.0.0.1", "2217", &hints, &found);
    if (found)
        ::freeaddrinfo(found);
    if (status == 0)
        return true;
    why = QStringLiteral("ser2net finds no address to listen on: this host has no IPv4 address "
                         "but the loopback's (run it through tests/own_network.sh)");
    return false;
}

// Skips the test function where ser2net could serve nothing (ser2netFindsItsAddress).
#define REQUIRE_SER2NET_ADDRESS()                                                                  \
    do {                                                                                           \
        QString unaddressed;                                                                       \
        if (!ser2net_support::ser2netFindsItsAddress(unaddressed))                                 \
            QSKIP(qPrintable(unaddressed));                                                        \
    } while (false)

// ser2net 4 in the foreground, from a configuration written here: a RFC 2217 accepter and a
// raw TCP one on the loopback, both in front of the board's pseudo-terminal.
class Ser2net {
public:
    bool start(const QString &device, const QString &folder, QString &why,
               const Ser2netSite &site = {})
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
        // Debian's file, as its package ships it, defines the banner thus.
        const QString banner = site.debianDefaults
            ? QStringLiteral("define: &banner \\r\\nser2net port \\p device \\d [\\B] "
                             "(Debian GNU/Linux)\\r\\n\\r\\n\n\n")
            : QString();
        file.write((banner
                    + QStringLiteral("connection: &rfc2217\n"
                                     "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                                     "  connector: serialdev,%3,9600n81,local\n")
                    + ser2netOptions(site)
                    + QStringLiteral("connection: &raw\n"
                                     "  accepter: tcp,127.0.0.1,%2\n"
                                     "  connector: serialdev,%3,9600n81,local\n")
                    + ser2netOptions(site))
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
    ~Ser2net() { endProcess(process); }  // its own PID: nothing else is touched
    QString rfc2217() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(rfc2217Port); }
    QString tcp() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(tcpPort); }

    QProcess process;
    quint16 rfc2217Port = 0;
    quint16 tcpPort = 0;
};

// A server on the loopback that plays a script against each client, and keeps what they sent.
class ScriptedServer : public QObject {
public:
    using Script = std::function<void(QTcpSocket *client, ScriptedServer &server)>;

    explicit ScriptedServer(Script onConnect, std::function<void(QTcpSocket *)> onData = {})
        : m_onConnect(std::move(onConnect)),
          m_onData(std::move(onData))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                client->setParent(this);
                connect(client, &QTcpSocket::readyRead, this, [this, client] {
                    received += client->readAll();
                    if (m_onData)
                        m_onData(client);
                });
                m_onConnect(client, *this);
            }
        });
    }
    QString address(const char *kind) const
    {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(QLatin1String(kind))
            .arg(m_server.serverPort());
    }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray received;

private:
    QTcpServer m_server;
    Script m_onConnect;
    std::function<void(QTcpSocket *)> m_onData;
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

// pyserial's RFC 2217 server, the example that Debian's python3-serial ships, in front of the
// board's pseudo-terminal, through tools/pyserial_on_pty.py (a pseudo-terminal has no modem
// lines). It listens on every address: only inside a network namespace of the test's own
// (tests/own_network.sh), where there is no address but the loopback. It opens the board's
// line at its start, not at a connection.
class PyserialServer {
public:
    static QString script()
    {
        return QStringLiteral("/usr/share/doc/python3-serial/examples/rfc2217_server.py");
    }
    bool start(const QString &device, const QString &onPty, QString &why)
    {
        // Debian's interpreter, which has Debian's pyserial, whatever else is on the PATH.
        const QString python = QStringLiteral("/usr/bin/python3");
        if (!QFile::exists(script()) || !QFile::exists(python)) {
            why = QStringLiteral("python3-serial is not installed (scripts/deps installs it)");
            return false;
        }
        port = freePort();
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(python,
                      {onPty, script(), QStringLiteral("-p"), QString::number(port), device});
        if (!process.waitForStarted(kStartMs)) {
            why = process.errorString();
            return false;
        }
        if (!QTest::qWaitFor([&] { return listening(port); }, kStartMs)) {
            why = QStringLiteral("pyserial's server did not listen on %1").arg(port);
            return false;
        }
        return true;
    }
    ~PyserialServer() { endProcess(process); }
    QString rfc2217() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(port); }

    QProcess process;
    quint16 port = 0;
};

// A serial bridge in TCP-server mode, as Wi-Fi bridges and device servers are: it opens the
// board's line once, at its own start, and a connection then only joins the line as it is (no
// restart, so no greeting). What the board says while no client is connected is lost, or, with
// replay, kept and handed to the next client first, as some servers buffer it. One client at a
// time, bytes as they are (raw TCP).
class OpenLineBridge : public QObject {
public:
    enum class WhileAlone { Lost, Replayed };

    OpenLineBridge(const QString &device, WhileAlone alone) : m_alone(alone)
    {
        m_fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0)
            return;
        termios line{};
        if (::tcgetattr(m_fd, &line) == 0) {
            ::cfmakeraw(&line);
            ::cfsetspeed(&line, B9600);
            ::tcsetattr(m_fd, TCSANOW, &line);
        }
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { fromBoard(); });
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }
    ~OpenLineBridge() override
    {
        delete m_notifier;
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isValid() const { return m_fd >= 0 && m_server.isListening(); }
    QString tcp() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_server.serverPort()); }
    QString rfc2217() const
    {
        return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_server.serverPort());
    }
    // What the board said while no client was connected, as far as it was kept or seen.
    QByteArray heardAlone() const { return m_heardAlone; }

private:
    void fromBoard()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            const QByteArray piece(buffer, int(n));
            if (m_client && m_client->state() == QAbstractSocket::ConnectedState) {
                m_client->write(piece);
            } else {
                m_heardAlone += piece;
                if (m_alone == WhileAlone::Replayed)
                    m_replay = (m_replay + piece).right(4096);  // as much as such a buffer keeps
            }
        }
    }
    void accept()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            if (m_client) {
                client->abort();  // one at a time
                client->deleteLater();
                continue;
            }
            m_client = client;
            client->setParent(this);
            connect(client, &QTcpSocket::readyRead, this, [this, client] {
                const QByteArray data = client->readAll();
                if (m_fd >= 0)
                    (void)!::write(m_fd, data.constData(), size_t(data.size()));
            });
            connect(client, &QTcpSocket::disconnected, this, [this, client] {
                client->deleteLater();
                if (m_client == client)
                    m_client = nullptr;
            });
            if (!m_replay.isEmpty())
                client->write(std::exchange(m_replay, {}));
        }
    }

    WhileAlone m_alone;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QByteArray m_heardAlone;
    QByteArray m_replay;
};

// nftables rules on the loopback of the test's own network namespace, in a table of their own
// that goes with this object.
class LoopbackRules {
public:
    ~LoopbackRules() { run(QStringLiteral("delete table inet tarvek_test\n")); }
    // Drops every packet to or from this port: the path is a black hole from now on.
    bool blackHole(quint16 port)
    {
        return add(QStringLiteral("tcp dport %1 drop\n    tcp sport %1 drop").arg(port));
    }
    // Drops only the segments towards the server that carry data: the connection is made, the
    // server's bytes arrive, the client's never do (its retransmissions neither).
    bool dropDataTo(quint16 port)
    {
        // A segment without data is 52 bytes long here (IPv4 and TCP headers, with time
        // stamps); a connection's first segment, 60, carries no data either.
        return add(
            QStringLiteral("tcp dport %1 tcp flags & syn == 0 ip length > 52 drop").arg(port));
    }
    bool clear() { return run(QStringLiteral("flush table inet tarvek_test\n")); }

    QString error;

private:
    bool add(const QString &rules)
    {
        return run(QStringLiteral("table inet tarvek_test {\n  chain out {\n"
                                  "    type filter hook output priority 0; policy accept;\n"
                                  "    %1\n  }\n}\n")
                       .arg(rules));
    }
    bool run(const QString &script)
    {
        QProcess nft;
        nft.setProcessChannelMode(QProcess::MergedChannels);
        nft.start(QStringLiteral("nft"), {QStringLiteral("-f"), QStringLiteral("-")});
        if (!nft.waitForStarted(kStartMs)) {
            error =
                QStringLiteral("nft: %1 (scripts/deps installs nftables)").arg(nft.errorString());
            return false;
        }
        nft.write(script.toUtf8());
        nft.closeWriteChannel();
        nft.waitForFinished(kStartMs);
        error = QString::fromUtf8(nft.readAll());
        return nft.exitStatus() == QProcess::NormalExit && nft.exitCode() == 0;
    }
};

// Clears the rules, so that the path comes back, and lets the server's client bring what it
// still would: until its connection has ended or the server has received something, within
// `ms`. False if the rules could not be cleared.
inline bool bringThePathBack(LoopbackRules &rules, const ScriptedServer &server,
                             const QPointer<QTcpSocket> &served, int ms)
{
    if (!rules.clear())
        return false;
    (void)QTest::qWaitFor(
        [&] {
            return !served || served->state() != QAbstractSocket::ConnectedState
                || !server.received.isEmpty();
        },
        ms);
    return true;
}

// A name server on the loopback's port 53 that takes every question and never answers: the
// resolver waits until it gives up. Inside tests/own_network.sh, /etc/resolv.conf names it, so
// no look-up leaves the machine.
class SilentNameServer {
public:
    bool start(QString &why)
    {
        if (!m_socket.bind(QHostAddress::LocalHost, 53)) {
            why = m_socket.errorString();
            return false;
        }
        QObject::connect(&m_socket, &QUdpSocket::readyRead, &m_socket, [this] {
            while (m_socket.hasPendingDatagrams()) {
                m_socket.receiveDatagram();
                ++questions;
            }
        });
        return true;
    }
    int questions = 0;

private:
    QUdpSocket m_socket;
};

// A server that never closes a connection: it accepts, keeps what each client sends and notes
// when the client ended it (its end for writing, or a reset), but holds its own side open until
// it is destroyed. It runs on a thread of its own, so that it keeps listening while the
// client's thread is busy. The events are numbered in the order the server saw them.
class HoldingServer {
public:
    // Each connection is greeted with these bytes, as a board would greet it.
    explicit HoldingServer(const QByteArray &greeting = {}) : m_greeting(greeting)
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
                    if (!m_greeting.isEmpty())
                        (void)!::send(client, m_greeting.constData(), size_t(m_greeting.size()),
                                      MSG_NOSIGNAL);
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

    QByteArray m_greeting;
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

using ser2net_support::bringThePathBack;
using ser2net_support::DelayingProxy;
using ser2net_support::freePort;
using ser2net_support::HoldingServer;
using ser2net_support::loopbackListener;
using ser2net_support::LoopbackRules;
using ser2net_support::OpenLineBridge;
using ser2net_support::PyserialServer;
using ser2net_support::ScriptedServer;
using ser2net_support::Ser2net;
using ser2net_support::ser2netFindsItsAddress;
using ser2net_support::Ser2netSite;
using ser2net_support::SilentNameServer;
using ser2net_support::UnacceptedPort;
