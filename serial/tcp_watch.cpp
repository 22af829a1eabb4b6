#ifdef _WIN32
// SIO_TCP_INFO and TCP_INFO_v0 come with Windows 10 1703; MinGW-w64's mstcpip.h declares them
// only for that target (NTDDI_WIN10_RS2). The program still starts on an older Windows, which
// refuses the request: that is the case unacknowledged() tells apart.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003
#endif
#endif

#include "serial/tcp_watch.h"

#include <QStringList>
#include <utility>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#endif

namespace tcpwatch {

PathWatch pathWatchFor(int deadPathMs)
{
    if (deadPathMs == kUserTimeoutMs)
        return {};
    const int ms = qMax(deadPathMs, kShortestDeadPathMs);
    return {qMax(1, ms * 2 / 5 / 1000), qMax(1, ms / 5 / 1000), ms};
}

#ifdef Q_OS_WIN

namespace {

// IPPROTO_TCP options of the Windows SDK's ws2ipdef.h that MinGW-w64 10 does not declare
// (https://learn.microsoft.com/windows/win32/winsock/ipproto-tcp-socket-options):
// TCP_KEEPIDLE (TCP_KEEPALIVE) and TCP_KEEPINTVL in seconds, Windows 10 1709 on; TCP_KEEPCNT,
// 1703 on; TCP_MAXRT, the seconds a connection retransmits unacknowledged data before it is
// given up, TCP_USER_TIMEOUT's counterpart.
constexpr int kTcpKeepIdle = 3;
constexpr int kTcpMaxRt = 5;
constexpr int kTcpKeepCount = 16;
constexpr int kTcpKeepInterval = 17;
// SIO_KEEPALIVE_VALS, for a Windows without those, sets the silence and the interval only; the
// probes are then always ten, so they go 2 s apart to stay within the same 30 s (10 s + 10 x 2 s),
// and as much closer as the path is given less time
// (https://learn.microsoft.com/windows/win32/winsock/sio-keepalive-vals).
constexpr unsigned long kFixedCountIntervalMs = 2000;

std::function<TcpInfo(qintptr)> &tcpInfoStandIn()
{
    static std::function<TcpInfo(qintptr)> query;
    return query;
}

// SIO_TCP_INFO, version 0 (https://learn.microsoft.com/windows/win32/winsock/sio-tcp-info):
// BytesInFlight, the bytes sent and not acknowledged; BytesOut, all sent.
TcpInfo systemTcpInfo(qintptr descriptor)
{
    TcpInfo answer;
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD returned = 0;
    if (::WSAIoctl(SOCKET(descriptor), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info,
                   &returned, nullptr, nullptr)
        != 0) {
        answer.error = ::WSAGetLastError();
        return answer;
    }
    if (returned < sizeof info) {
        answer.error = WSAEINVAL;
        return answer;
    }
    answer.bytesInFlight = info.BytesInFlight;
    answer.bytesOut = qint64(info.BytesOut);
    return answer;
}

int setTcpOption(SOCKET s, int name, DWORD value)
{
    return ::setsockopt(s, IPPROTO_TCP, name, reinterpret_cast<const char *>(&value), sizeof value)
            == 0
        ? 0
        : ::WSAGetLastError();
}

}  // namespace

void setTcpInfoForTests(std::function<TcpInfo(qintptr descriptor)> query)
{
    tcpInfoStandIn() = std::move(query);
}

QString watchThePath(qintptr descriptor, int deadPathMs)
{
    const PathWatch watch = pathWatchFor(deadPathMs);
    const SOCKET s = SOCKET(descriptor);
    const DWORD on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char *>(&on), sizeof on);
    QStringList said;
    int keepError = setTcpOption(s, kTcpKeepIdle, DWORD(watch.idleS));
    if (!keepError)
        keepError = setTcpOption(s, kTcpKeepInterval, DWORD(watch.intervalS));
    if (!keepError)
        keepError = setTcpOption(s, kTcpKeepCount, kKeepCount);
    if (keepError) {
        tcp_keepalive values{};
        values.onoff = 1;
        values.keepalivetime = ULONG(watch.idleS) * 1000;
        values.keepaliveinterval =
            ULONG(kFixedCountIntervalMs * unsigned(watch.userTimeoutMs) / unsigned(kUserTimeoutMs));
        DWORD returned = 0;
        if (::WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
                       nullptr, nullptr)
            == 0)
            said << QStringLiteral("keep-alive pelo SIO_KEEPALIVE_VALS (o sistema recusou "
                                   "TCP_KEEPIDLE/TCP_KEEPCNT, erro %1): sondas após %2 s de "
                                   "silêncio, a cada %3 s")
                        .arg(keepError)
                        .arg(watch.idleS)
                        .arg(double(values.keepaliveinterval) / 1000);
        else
            said << QStringLiteral("keep-alive com os tempos do sistema (erros %1 e %2)")
                        .arg(keepError)
                        .arg(::WSAGetLastError());
    }
    if (const int error = setTcpOption(s, kTcpMaxRt, DWORD(watch.userTimeoutMs / 1000)))
        said << QStringLiteral("sem TCP_MAXRT (erro %1): o que o servidor não confirmar é "
                               "retransmitido pelo tempo do sistema")
                    .arg(error);
    return said.join(QStringLiteral("; "));
}

Unacknowledged unacknowledged(qintptr descriptor, qint64 handed)
{
    if (descriptor < 0)
        return {};
    const auto &standIn = tcpInfoStandIn();
    const TcpInfo info = standIn ? standIn(descriptor) : systemTcpInfo(descriptor);
    if (info.error)
        return {false, 0, info.error};
    // Windows counts no byte it holds unsent: those are the ones handed over beyond BytesOut.
    return {true, info.bytesInFlight + qMax<qint64>(0, handed - info.bytesOut), 0};
}

#else

QString watchThePath(qintptr descriptor, int deadPathMs)
{
    const int fd = int(descriptor);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef Q_OS_LINUX
    const PathWatch watch = pathWatchFor(deadPathMs);
    const int idle = watch.idleS, interval = watch.intervalS, count = kKeepCount;
    const unsigned userTimeout = unsigned(watch.userTimeoutMs);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
#else
    Q_UNUSED(deadPathMs);
#endif
    return {};
}

// Linux says (SIOCOUTQ: unsent and unacknowledged alike); elsewhere the kernel's share is not
// known and counts as none, so there a message counts as sent once the kernel has it.
Unacknowledged unacknowledged(qintptr descriptor, qint64 handed)
{
    Q_UNUSED(handed);
#ifdef Q_OS_LINUX
    int queued = 0;
    if (descriptor >= 0 && ::ioctl(int(descriptor), SIOCOUTQ, &queued) == 0)
        return {true, queued, 0};
#else
    Q_UNUSED(descriptor);
#endif
    return {};
}

#endif

void resetOnClose(qintptr descriptor)
{
    if (descriptor < 0)
        return;
    linger reset{};
    reset.l_onoff = 1;
    reset.l_linger = 0;
#ifdef Q_OS_WIN
    ::setsockopt(SOCKET(descriptor), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&reset),
                 sizeof reset);
#else
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
#endif
}

}  // namespace tcpwatch
