#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <stdexcept>

// Why the serial component raised OnStatus.
enum THookSerialReason {
    HR_SerialClose,
    HR_Connect,
    HR_CanRead,
    HR_ReadCount,
    HR_WriteCount,
};

// Raised by OpenPort when the device cannot be obtained.
class SerialOpenError : public std::runtime_error {
public:
    explicit SerialOpenError(const std::string &what, QString cause = QString())
        : std::runtime_error(what),
          m_cause(std::move(cause))
    {
    }
    // One line for the user on why, in the user interface's language; empty when unknown.
    QString cause() const { return m_cause; }

private:
    QString m_cause;
};

// The board's serial line: 9600 baud, 8N1, no flow control, DTR and RTS raised while open.
// Input is event-driven on the thread that owns the object (the user-interface thread).
//
// Device may also name a network port (serial/port_address.h): OpenPort then only starts the
// connection and returns; Active() is true from then on, writes wait for the connection, and
// either Opened or OpenFailed follows from the event loop. A malformed address, and a
// connection that fails at once (no route, host unreachable), are refused by OpenPort's
// SerialOpenError, its cause saying what is wrong; OpenFailed then does not follow.
class TLazSerial : public QObject {
    Q_OBJECT
public:
    explicit TLazSerial(QObject *parent = nullptr);
    ~TLazSerial() override;

    QString Device;              // port that the next OpenPort opens
    int writeTimeoutMs = 30000;  // a message that has not gone out by then is given up
#ifdef Q_OS_WIN
    // QSerialPort on Windows goes on taking a write that a purge cancelled for one in progress,
    // so every later write on the port would fail: the port is closed after a failed write.
    bool closeOnWriteFailure = true;
#else
    bool closeOnWriteFailure = false;
#endif

    // A network port: how long name look-up and connection may take together.
    int connectTimeoutMs = 5000;
    // A network port: a path that stops carrying data (the server unreachable, no word from
    // it) is noticed within this, by TCP keep-alive and the user time-out, and the link is lost;
    // 5 s at the least.
    int deadPathMs = 25000;
    // A RFC 2217 port: the modem lines the line settings raise. Both by default, as on a local
    // port; some bridges wire DTR or RTS to the board's reset or programming pin.
    bool raiseDtr = true;
    bool raiseRts = true;

    void OpenPort();  // throws SerialOpenError; does nothing while active
    // Does nothing while not active. `closed`, when given, is told from the event loop whether
    // every byte handed to the port had left it when it closed: false when the rest was thrown
    // away (a local line that did not empty in the time its bytes need, and a margin), when
    // the link was lost or was not open.
    void ClosePort(std::function<void(bool allSent)> closed = {});
    bool Active() const;
    // Inside OpenPort: on Windows the port opens on another thread while this thread's events
    // go on, and handlers may run meanwhile; OpenPort and ClosePort then do nothing.
    bool isOpening() const;
    // The device has failed and DeviceLost is on its way; writes fail meanwhile.
    bool isLost() const;
    // A network port's connection is being made: Opened or OpenFailed is still to come.
    bool isConnecting() const;
    QByteArray ReadPending();  // everything waiting now; empty when nothing is
    // The port was closed because a write failed while the device was still there
    // (closeOnWriteFailure, and always on a network port, whose rest cannot be taken back);
    // until the next OpenPort.
    bool closedOnWriteFailure() const;
    // Sends the bytes unchanged, after any message still going out, and returns at once.
    // done(true) comes once every byte has gone out within writeTimeoutMs; done(false) when the
    // port is not open, the write fails or the time runs out (the rest is then thrown away, so
    // that it cannot reach the board in the middle of a later message, and every message
    // queued behind it fails with it, told at the same turn of the event loop). done is called
    // from the event loop, never from inside WriteText or a port notification.
    void WriteText(const QByteArray &data, std::function<void(bool sent)> done = {});
    // Lowers DTR and raises it again, restarting the board as an open does: on a RFC 2217
    // port whose server took the option. False where it cannot, and then nothing is done.
    bool PulseDtr();

signals:
    void OnRxData(QObject *sender);
    void OnStatus(QObject *sender, THookSerialReason reason, const QString &value);
    // OpenPort has succeeded: Active() is now true.
    void Opened(QObject *sender);
    // The open device failed underneath us (adapter unplugged, other end hung up).
    // Emitted once; the port has already been closed when it arrives, and the writes that the
    // loss ended have been told their outcome.
    void DeviceLost(QObject *sender);
    // Network: the connection could not be made; Active() is already false. The cause names
    // the address and says why ("conexão recusada", "endereço não encontrado", ...).
    void OpenFailed(QObject *sender, const QString &cause);
    // Network: what the server did that changes nothing but is worth a word (tarvek-cli
    // --verbose): a refused option, settings it did not confirm.
    void Notice(QObject *sender, const QString &text);

private:
    // The state of the link, its write queue and its loss, the same for the local port and
    // the network port (serial/link_transport.h); private to serial/.
    class Private;
    Private *d;
};
