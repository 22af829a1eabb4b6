#pragma once

// Debian's ser2net in front of the simulated board, for the tests of network ports, and the
// loopback ports they use. Linux only (the kernel's socket table says who listens).

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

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


}  // namespace ser2net_support

using ser2net_support::freePort;
using ser2net_support::Ser2net;
