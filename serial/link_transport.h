#pragma once

// One way of reaching the board's line, for TLazSerial: the local serial port
// (serial/local_transport.h) or a serial server on the network (serial/network_transport.h).
// A transport is only what differs between them: how the line opens and closes, how bytes are
// read and written, and what counts as the line lost. The write queue, the loss, the delivery
// of input and the state of the link are TLazSerial's, the same for both. Private to serial/.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <string>

// The most that one wake-up takes from a line, and one read hands over; the rest is taken on the
// next turn of the event loop, so that a flood never holds the thread for long.
inline constexpr qsizetype kReadLimit = 64 * 1024;

class LinkTransport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    struct Opening {
        enum Kind {
            Opened,   // the line is open now
            Pending,  // opened() or openFailed() follows from the event loop
            Failed,   // nothing is open
        };
        Kind kind = Failed;
        std::string what;  // Failed: the failure, as the exception says it
        QString cause;     // Failed: one line for the user on why; empty when unknown
    };

    // `device` is the user's name for it; `connectTimeoutMs` bounds a transport that connects.
    virtual Opening open(const QString &device, int connectTimeoutMs) = 0;
    // Ends the line. With `flush`, what is still going out is given its time first; `sent` is
    // then told whether it all went, at once or from the event loop, and never after the
    // transport is gone. The line counts as closed as soon as close() returns.
    virtual void close(bool flush, std::function<void(bool sent)> sent) = 0;
    virtual bool isOpen() const = 0;
    // Takes in what the line holds, within the transport's bounds: true when bytes for the
    // board's reader wait.
    virtual bool inputWaiting() = 0;
    // What waits, kReadLimit at most.
    virtual QByteArray read() = 0;
    // Hands the bytes over whole; false when they were refused.
    virtual bool write(const QByteArray &data) = 0;
    virtual qint64 bytesToWrite() const = 0;
    // A message did not go out: what is left of it is thrown away, so that it cannot reach the
    // board in the middle of a later one. True when that makes the line lost.
    virtual bool writeFailed() = 0;
    // Whether a message that did not go out ends the line (the link then closes it, and the
    // failure is told as a failed send, not as a lost device).
    virtual bool endsOnWriteFailure() const { return false; }
    // Lowers DTR and raises it again a moment later, as the opening of a local port does, which
    // restarts the board; false where the line's DTR is not the tool's to move.
    virtual bool pulseDtr() { return false; }
    // Which modem lines the next open raises, where the line's are the tool's to set.
    virtual void setModemLines(bool dtrHigh, bool rtsHigh)
    {
        Q_UNUSED(dtrHigh);
        Q_UNUSED(rtsHigh);
    }
    // Where the line is, as the user is shown it.
    virtual QString location() const = 0;

    // Whether the link takes news of the line now: open, and neither opening, lost nor closing.
    // Set by the link; before, nothing counts.
    std::function<bool()> linkOpen = [] { return false; };

signals:
    void opened();
    void openFailed(const QString &cause);  // the whole text, the address included
    void readyRead();
    void bytesWritten();
    void lost();
    // What the other end did that changes nothing but is worth a word (tarvek-cli --verbose).
    void notice(const QString &text);
};
