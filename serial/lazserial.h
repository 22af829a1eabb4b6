#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <stdexcept>

class QSerialPort;

// Why the serial component raised OnStatus.
enum THookSerialReason {
    HR_SerialClose,
    HR_Connect,
    HR_CanRead,
    HR_CanWrite,
    HR_ReadCount,
    HR_WriteCount,
    HR_Wait,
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
class TLazSerial : public QObject {
    Q_OBJECT
public:
    explicit TLazSerial(QObject *parent = nullptr);
    ~TLazSerial() override;

    QString Device;              // port that the next OpenPort opens
    int writeTimeoutMs = 30000;  // WriteText gives up after this long

    void OpenPort();   // throws SerialOpenError; does nothing while active
    void ClosePort();  // does nothing while not active
    bool Active() const;
    // The device has failed and DeviceLost is on its way; writes fail meanwhile.
    bool isLost() const;
    QByteArray ReadPending();  // everything waiting now; empty when nothing is
    // Writes the bytes unchanged; true only when every byte went out before the time-out.
    bool WriteText(const QByteArray &data);

signals:
    void OnRxData(QObject *sender);
    void OnStatus(QObject *sender, THookSerialReason reason, const QString &value);
    // OpenPort has succeeded: Active() is now true.
    void Opened(QObject *sender);
    // The open device failed underneath us (adapter unplugged, other end hung up).
    // Emitted once; the port has already been closed when it arrives.
    void DeviceLost(QObject *sender);

private:
    // implementation details are private to serial/
    class Private;
    Private *d;
};
