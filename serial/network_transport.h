#pragma once

// The board's line reached over the network: a TCP connection to a serial server at the
// board's site, raw or with RFC 2217's Telnet framing. Private to serial/.

#include "serial/link_transport.h"
#include "serial/port_address.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;
class SocketCloser;
struct NameLookup;
namespace telnet {
class Rfc2217Client;
}

// How long a RFC 2217 server is given to answer the option and confirm the settings before the
// tool says (under --verbose) that it goes on without. The connection's own time limit is
// TLazSerial::connectTimeoutMs.
inline constexpr int kNegotiationWaitMs = 2000;

class NetworkTransport : public LinkTransport {
public:
    explicit NetworkTransport(QObject *parent = nullptr);
    // Ends the closes still under way, each within its bounds: the program's end waits for them.
    ~NetworkTransport() override;

    // `device` must be a network address (parsePortAddress).
    Opening open(const QString &device, int connectTimeoutMs) override;
    // Returns at once: the connection is ended from the event loop (SocketCloser), and the
    // next connection is made only once it has.
    void close(bool flush, std::function<void(bool sent)> sent) override;
    bool isOpen() const override { return m_socket != nullptr; }
    bool inputWaiting() override;
    QByteArray read() override;
    bool write(const QByteArray &data) override;
    qint64 bytesToWrite() const override;
    // The rest of a connection cannot be taken back: a message that the server has not
    // acknowledged in time ends the connection (reset, so nothing of it arrives later). The
    // server is still there as far as anyone knows: a failed send, not a lost link.
    bool writeFailed() override { return false; }
    bool endsOnWriteFailure() const override { return true; }
    // Over RFC 2217, once the server has accepted the option.
    bool pulseDtr() override;
    // Over RFC 2217; a raw server's lines are its own.
    void setModemLines(bool dtrHigh, bool rtsHigh) override
    {
        m_dtrHigh = dtrHigh;
        m_rtsHigh = rtsHigh;
    }
    QString location() const override { return m_text; }
    // How soon a path that stops carrying data ends the next connection (TLazSerial::deadPathMs).
    void setDeadPathMs(int ms) { m_deadPathMs = ms; }

    // Connections still being ended.
    int closing() const { return int(m_closers.size()); }

    // What the tool keeps of the board's bytes that nobody has read yet, and reads from the
    // connection at a time; beyond it the server waits (TCP's own flow control).
    static constexpr qsizetype kPendingLimit = kReadLimit;

private:
    void connectNow();
    void lookupProgress();
    void judgeFirstWord(bool final);
    void onConnected();
    void onError();
    void onSocketBytesWritten();
    bool unconfirmedWaitOver(int error);
    void pump();
    void sendNegotiation();
    void negotiationSettled(bool waitedFully);
    void tell(const QString &text);
    void closerDone(SocketCloser *closer);

    PortAddress m_address;
    QString m_text;  // the address as the user is shown it
    QTcpSocket *m_socket = nullptr;
    bool m_connected = false;
    bool m_waitingForClose = false;  // the connection is made once the last close has ended
    std::unique_ptr<telnet::Rfc2217Client> m_telnet;
    QByteArray m_pending;
    QTimer m_connectDeadline;
    QTimer m_negotiationWait;
    QTimer m_ackPoll;                      // a message waits for the server's acknowledgement
    QTimer m_dtrLow;                       // DTR is down for a moment
    std::shared_ptr<NameLookup> m_lookup;  // the host's name being looked up
    QTimer m_lookupPoll;
    bool m_dtrHigh = true;
    bool m_rtsHigh = true;
    bool m_judging = false;  // connected; the server's first word decides its kind
    QTimer m_firstWord;
    int m_connectTimeoutMs = 0;
    int m_deadPathMs = 25000;
    // The bytes of the last message that have not all left for the server yet, and when the
    // last one that did left: the server needs its time on the board's line before it sees the
    // end.
    qint64 m_goingOutBytes = 0;
    QElapsedTimer m_lastSentAt;
    qint64 m_lastSentBytes = 0;
    // The bytes handed to the system over the connection's life: Windows tells what it has
    // sent, and the rest it still holds.
    qint64 m_handed = 0;
    // The connect's own time, a round trip and the server's accept.
    QElapsedTimer m_connectClock;
    qint64 m_connectRoundTripMs = 0;
    // Where the system cannot tell what the server acknowledged: when the message in hand counts
    // as sent, and whether the user has been told so on this connection.
    std::optional<QDeadlineTimer> m_unconfirmedUntil;
    bool m_unconfirmedSaid = false;
    std::vector<SocketCloser *> m_closers;
};
