#pragma once

// The board's line reached over the network, for TLazSerial: a TCP connection to a serial
// server at the board's site, raw or with RFC 2217's Telnet framing. Private to serial/.

#include "serial/port_address.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

class QTcpSocket;
class TLazSerial;
namespace telnet {
class Rfc2217Client;
}

// How long a RFC 2217 server is given to answer the option and confirm the settings before the
// tool says (under --verbose) that it goes on without. The connection's own time limit is
// TLazSerial::connectTimeoutMs.
inline constexpr int kNegotiationWaitMs = 2000;

class NetworkLink : public QObject {
public:
    explicit NetworkLink(TLazSerial *owner);
    ~NetworkLink() override;

    //   Closed      nothing open
    //   Connecting  look-up and connection under way; writes wait for it
    //   Open        the board's bytes are delivered, writes go out
    //   Lost        the connection dropped; finishLoss, queued, closes and reports it once
    enum class State { Closed, Connecting, Open, Lost };

    void open(const PortAddress &address);
    void close();
    bool active() const { return m_state != State::Closed; }
    bool lost() const { return m_state == State::Lost; }
    bool connecting() const { return m_state == State::Connecting; }
    QByteArray readPending();
    void write(const QByteArray &data, std::function<void(bool)> done);

    // What the tool keeps of the board's bytes that nobody has read yet, and reads from the
    // connection at a time; beyond it the server waits (TCP's own flow control).
    static constexpr qsizetype kPendingLimit = 64 * 1024;

private:
    struct PendingWrite {
        QByteArray data;
        std::function<void(bool)> done;
    };

    void onConnected();
    int lineTimeLeftMs() const;
    void onError();
    void onReadyRead();
    void onBytesWritten();
    void pump();
    void deliver();
    void queueRecheck();
    void sendNegotiation();
    void fail(const QString &cause);
    void markLost();
    void finishLoss();
    // Ends the connection. Gracefully: once every byte has gone, with a plain close, waited
    // for a moment; otherwise with a reset.
    void shutDown(bool gracefully = false);
    static void closeGracefully(QTcpSocket &socket, int lineTimeLeftMs);
    static void dropUntil(QTcpSocket &socket, const QDeadlineTimer &deadline);
    void startWrite();
    void finishWrite(bool sent);
    void negotiationSettled(bool waitedFully);
    void notice(const QString &text);

    TLazSerial *q;
    State m_state = State::Closed;
    PortAddress m_address;
    QString m_text;  // the address as the user is shown it
    QTcpSocket *m_socket = nullptr;
    std::unique_ptr<telnet::Rfc2217Client> m_telnet;
    QByteArray m_pending;
    std::deque<PendingWrite> m_writes;
    QTimer m_connectDeadline;
    QTimer m_negotiationWait;
    QTimer m_writeDeadline;
    // The last message handed to the connection, and when: the server needs its time on the
    // board's line before it sees the end (lineTimeLeftMs).
    QElapsedTimer m_lastSentAt;
    qint64 m_lastSentBytes = 0;
    bool m_recheckQueued = false;
    quint64 m_generation = 0;  // which connection a queued step belongs to
};
