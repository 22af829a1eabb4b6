#pragma once

// The board's line on a serial port of this computer: 9600 baud, 8N1, no flow control, DTR and
// RTS raised while open. Opened and locked by us on Unix (serial/unix_serial_port.h), by
// QSerialPort on Windows. Private to serial/.

#include "serial/device_health.h"
#include "serial/link_transport.h"

#include <QDeadlineTimer>
#include <memory>

class LocalTransport : public LinkTransport {
public:
    explicit LocalTransport(QObject *parent = nullptr);
    ~LocalTransport() override;

    Opening open(const QString &device, int connectTimeoutMs) override;
    void close(bool flush, std::function<void(bool sent)> sent) override;
    bool isOpen() const override;
    bool inputWaiting() override;
    QByteArray read() override;
    bool write(const QByteArray &data) override;
    qint64 bytesToWrite() const override;
    bool writeFailed() override;
    QString location() const override { return m_location; }

private:
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void queueInputRestart();
    QDeadlineTimer closingDeadline() const;
    bool drainOutput(const QDeadlineTimer &deadline);

    LinkPort *m_port;
    QString m_location;
    // A restart of input after a passing error is queued; how many came without input since.
    bool m_restartQueued = false;
    int m_restartsWithoutInput = 0;
#ifdef Q_OS_WIN
    // CreateFile can take many seconds (a Bluetooth port first reaches its device, or fails
    // to): each open runs on a thread of its own while this thread's events go on. That
    // thread shares only this with the transport; the open under way, if any.
    struct OpenJob;
    std::shared_ptr<OpenJob> m_opening;
    LinkPort *openAway(const QString &path);
    void adopt(LinkPort *port);
#endif
};
