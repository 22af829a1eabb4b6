#pragma once

// What the system tells and does for a network port's TCP connection, on each system: what the
// server has acknowledged of the bytes handed over, the watch over a path that stops carrying
// data (keep-alive, a limit on retransmission), and the reset of a connection given up. Private
// to serial/.

#include <QString>
#include <QtGlobal>
#include <functional>

namespace tcpwatch {

// A path that stops carrying data is noticed within this unless told otherwise
// (TLazSerial::deadPathMs): keep-alive probes after 10 s of silence, 5 s apart, three
// unanswered; and data the server has not acknowledged for as long.
inline constexpr int kKeepIdleS = 10;
inline constexpr int kKeepIntervalS = 5;
inline constexpr int kKeepCount = 3;
inline constexpr int kUserTimeoutMs = (kKeepIdleS + kKeepIntervalS * kKeepCount) * 1000;
// The shortest a path is given, and the times for another than the default: the silence two
// fifths of it, the probes a fifth apart (the kernel counts both in whole seconds).
inline constexpr int kShortestDeadPathMs = 5000;
struct PathWatch {
    int idleS = kKeepIdleS;
    int intervalS = kKeepIntervalS;
    int userTimeoutMs = kUserTimeoutMs;
};
PathWatch pathWatchFor(int deadPathMs);

// Keep-alive and the limit on retransmission, so that a dead path becomes a lost link, not a
// link that seems to stand with every send a success, within `deadPathMs`. Returns, for the
// user, what the system would not take and what stands in for it; empty when it took it all.
QString watchThePath(qintptr descriptor, int deadPathMs = kUserTimeoutMs);

// What the system says of the bytes handed to it (`handed`, over the connection's life).
struct Unacknowledged {
    bool known = true;  // false: the system cannot tell (then `error` says why)
    qint64 bytes = 0;   // handed over and not yet acknowledged by the server
    int error = 0;
};
Unacknowledged unacknowledged(qintptr descriptor, qint64 handed);

// A connection given up with data the server has not acknowledged is reset, not ended in
// order: the kernel would otherwise go on retransmitting it, and the message would reach the
// board after the user was told it failed.
void resetOnClose(qintptr descriptor);

#ifdef Q_OS_WIN
// What Windows answers for a connection's TCP statistics (SIO_TCP_INFO), in the two figures
// used here; `error` is the Winsock error when it gives none.
struct TcpInfo {
    int error = 0;
    qint64 bytesInFlight = 0;  // sent and not acknowledged
    qint64 bytesOut = 0;       // sent over the connection's life
};
// Stands in for the system's answer, for tests (Wine gives none; a Windows older than 10 1703
// refuses it); an empty function puts the system's own back.
void setTcpInfoForTests(std::function<TcpInfo(qintptr descriptor)> query);
#endif

}  // namespace tcpwatch
