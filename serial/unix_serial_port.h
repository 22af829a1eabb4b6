#pragma once

// The board's port on Unix, opened and locked by us rather than by QSerialPort: its lock step
// reads a lock file that is already there with a plain open that follows links and waits on a
// pipe, and a local user who plants one at the right moment hangs the open or has another
// board's port opened. Here the lock file is taken atomically and whatever else stands at its
// name is looked at without being opened (serial/open_failure.h).
//
// The members are the part of QSerialPort's interface that the port component uses, with the
// same meaning, so that it drives either one.

#include "serial/open_failure.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <functional>
#include <optional>

class QSocketNotifier;

class UnixSerialPort : public QObject {
    Q_OBJECT
public:
    explicit UnixSerialPort(QObject *parent = nullptr);
    ~UnixSerialPort() override;

    // Takes the lock file of `location` and opens it at 9600 baud, 8N1, no flow control, for
    // this process alone. Never waits: the device is opened without waiting for a carrier, and
    // a pipe or a link at the lock file's name is refused, not opened. `device` is the name the
    // user chose, for the messages.
    std::optional<OpenFailure> open(const QString &device, const QString &location);
    // Restores the line's settings and releases the lock file, by `deadline`: the driver's own
    // waits in the settings' change and in the close (30 s by default on a serial driver, for
    // ever on a USB adapter that never says its transmitter is empty) are cut short there.
    // The settings come back once the line is empty when drain() last found it so; otherwise
    // at once, since nothing left in it is meant to go out.
    void close(const QDeadlineTimer &deadline);
    // As above, after what the driver still holds has had its time on the line (drain(), by
    // closingDeadline()); what has not gone by then is thrown away.
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int handle() const { return m_fd; }

    qint64 bytesAvailable() const { return m_in.size(); }
    QByteArray readAll();
    // As readAll, `maxSize` bytes at most; the rest stays for the next read.
    QByteArray read(qint64 maxSize);
    // Queues the bytes; they go out from the event loop. Returns their count, -1 when closed.
    qint64 write(const QByteArray &data);
    qint64 bytesToWrite() const { return m_out.size(); }
    // Sends what it can within the time; true when some bytes went out.
    bool waitForBytesWritten(int msecs);
    bool clear(QSerialPort::Directions directions);
    bool setDataTerminalReady(bool on);
    bool setRequestToSend(bool on);
    // Waits until the line itself is empty, by `deadline` at the latest: the driver's queue,
    // then an adapter's own buffer, a UART's FIFO and shift register. Without flow control that
    // takes the bytes' time on the line; a device that is gone answers at once. False when the
    // device refused, or when the line was not empty by the deadline (nothing is thrown away
    // here: that is the caller's choice).
    bool drain(const QDeadlineTimer &deadline);
    // The bytes the driver still holds to send; -1 when it cannot tell.
    qint64 outputQueued() const;
    // When the line may be expected empty at the latest: `pending` bytes not yet handed to the
    // driver and those it holds, at 9600 baud 8N1, plus kLineEmptyMarginMs (serial/line_time.h)
    // for what is already past the driver.
    QDeadlineTimer closingDeadline(qint64 pending) const;

    // What tests put in the device's place. `watch` is told the requests made of the device,
    // in their order, by name ("drain", "DTR off", "flush both", "restore settings", "close";
    // a wait cut short at its deadline adds "<request> cut"). With `queueStuck` the driver says
    // it holds that many bytes, for ever; with `lineStuck` the line never empties: the driver's
    // waits for it (tcdrain, the settings' change after it, the close's) last until they are
    // cut. `marginMs`, when not negative, stands for kLineEmptyMarginMs. Empty: the device.
    struct TestDevice {
        std::function<void(const char *request)> watch;
        int queueStuck = 0;
        bool lineStuck = false;
        int marginMs = -1;
    };
    static void setTestDevice(TestDevice device);

    QSerialPort::SerialPortError error() const { return m_error; }
    void clearError() { m_error = QSerialPort::NoError; }

signals:
    void readyRead();
    void bytesWritten(qint64 bytes);
    void errorOccurred(QSerialPort::SerialPortError error);

private:
    void onReadable();
    void onWritable();
    bool writeSome();  // false on a failure other than "try again"
    void fail(QSerialPort::SerialPortError error);

    int m_fd = -1;
    PortLock m_lock;
    QByteArray m_savedSettings;  // the termios the device had before the open
    bool m_lineEmpty = true;     // drain() found the line empty, and nothing was written since
    QByteArray m_in;
    QByteArray m_out;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QSerialPort::SerialPortError m_error = QSerialPort::NoError;
};
