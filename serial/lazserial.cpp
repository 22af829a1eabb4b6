#include "serial/lazserial.h"

#include "serial/device_health.h"
#include "serial/open_failure.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSerialPort>

namespace {

// Closing must not hang on a device that stopped taking data.
constexpr int closeFlushMs = 2000;

// The path QSerialPort will open for a name, as the user should see it.
QString locationOf(const QString &device)
{
#ifdef Q_OS_UNIX
    if (device.startsWith(QLatin1Char('/')) || device.startsWith(QLatin1String("./"))
        || device.startsWith(QLatin1String("../")))
        return device;
    return QLatin1String("/dev/") + device;
#else
    return device;
#endif
}

}  // namespace

class TLazSerial::Private {
public:
    explicit Private(TLazSerial *owner) : q(owner), port(new QSerialPort(owner)) {}

    TLazSerial *q;
    QSerialPort *port;
    QString location;
    bool active = false;
    bool changing = false;      // opening or closing: errors and input are no news then
    bool writing = false;
    bool inRxEmit = false;
    bool rxMissed = false;      // input arrived while OnRxData could not be raised
    qint64 rxUnread = 0;        // input the running OnRxData handler has seen and left
    bool recheckQueued = false;
    bool lost = false;          // device failure seen, close still to come

    void onReadyRead();
    void deliverRx();
    void queueRxRecheck();
    void onError(QSerialPort::SerialPortError error);
    void finishLoss();
    void waitForOutput(QDeadlineTimer deadline);
    void shutDown(bool flush);
};

void TLazSerial::Private::onReadyRead()
{
    if (changing || !port->isOpen())
        return;
    // Handlers call WriteText, and WriteText's wait reads input: raising OnRxData from in
    // there would run a second handler inside the first.
    if (inRxEmit || writing) {
        rxMissed = true;
        return;
    }
    deliverRx();
}

void TLazSerial::Private::deliverRx()
{
    QPointer<TLazSerial> alive(q);
    inRxEmit = true;
    rxMissed = false;
    rxUnread = port->bytesAvailable();
    emit q->OnStatus(q, HR_CanRead, QString());
    emit q->OnRxData(q);
    if (!alive)
        return;
    inRxEmit = false;
    // QSerialPort stays silent about input it takes in while its own readyRead is still being
    // delivered (a WriteText in the handler does that): find it by the count.
    if (port->isOpen() && port->bytesAvailable() > rxUnread)
        rxMissed = true;
    if (rxMissed && !writing)
        queueRxRecheck();
}

void TLazSerial::Private::queueRxRecheck()
{
    if (recheckQueued)
        return;
    recheckQueued = true;
    QMetaObject::invokeMethod(
        q,
        [this] {
            recheckQueued = false;
            rxMissed = false;
            // Nothing to say if the handler already took everything.
            if (!changing && port->isOpen() && port->bytesAvailable() > 0)
                onReadyRead();
        },
        Qt::QueuedConnection);
}

void TLazSerial::Private::onError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError
        && error != QSerialPort::WriteError)
        return;
    if (changing || lost || !port->isOpen())
        return;
    if (!serialDeviceFailed(port->handle())) {
        // A passing "try again". Qt stops watching input after a resource error on read;
        // reading an empty buffer makes it watch again (queued input re-arms it on the
        // handler's own read).
        if (error == QSerialPort::ResourceError && port->bytesAvailable() == 0)
            port->readAll();
        return;
    }
    lost = true;
    // Not from inside QSerialPort's own notification or wait; once is enough.
    QMetaObject::invokeMethod(q, [this] { finishLoss(); }, Qt::QueuedConnection);
}

void TLazSerial::Private::finishLoss()
{
    // A ClosePort in between has dealt with it.
    if (!lost || !port->isOpen())
        return;
    shutDown(false);
    active = false;
    emit q->DeviceLost(q);
}

void TLazSerial::Private::waitForOutput(QDeadlineTimer deadline)
{
    while (port->isOpen() && !lost && port->bytesToWrite() > 0 && !deadline.hasExpired()) {
        const qint64 before = port->bytesToWrite();
        const int waitMs = deadline.isForever() ? -1 : int(qMax<qint64>(1, deadline.remainingTime()));
        if (port->waitForBytesWritten(waitMs))
            continue;
        // "Try again" and time-outs keep waiting; any other failure will not get better.
        const auto error = port->error();
        if (port->bytesToWrite() == before && error != QSerialPort::TimeoutError
            && error != QSerialPort::ResourceError && error != QSerialPort::NoError)
            break;
    }
}

void TLazSerial::Private::shutDown(bool flush)
{
    changing = true;
    if (flush && !lost)
        waitForOutput(QDeadlineTimer(closeFlushMs));
    // Failures here (modem lines on a pseudo-terminal, a device already gone) change nothing.
    port->clear(QSerialPort::AllDirections);
    port->setDataTerminalReady(false);
    port->setRequestToSend(false);
    port->close();
    port->clearError();
    lost = false;
    rxMissed = false;
    changing = false;
}

TLazSerial::TLazSerial(QObject *parent) : QObject(parent), d(new Private(this))
{
    connect(d->port, &QSerialPort::readyRead, this, [this] { d->onReadyRead(); });
    connect(d->port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError e) { d->onError(e); });
}

TLazSerial::~TLazSerial()
{
    if (d->active)
        ClosePort();
    else if (d->port->isOpen())
        d->shutDown(false);
    delete d->port;
    delete d;
}

void TLazSerial::OpenPort()
{
    if (d->active)
        return;
    if (Device.isEmpty())
        throw SerialOpenError("no serial port chosen");

    QSerialPort *port = d->port;
    if (port->isOpen())  // left over from an interrupted open
        d->shutDown(false);
    port->setPortName(Device);
    port->setBaudRate(QSerialPort::Baud9600);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    d->lost = false;
    d->rxMissed = false;

    // Another program's lock file is respected, which QSerialPort alone does not always do.
    const QString location = locationOf(Device);
    if (const auto held = checkLockFiles(Device, location))
        throw SerialOpenError("the port is locked by another process", openFailureText(*held));

    d->changing = true;
    const bool opened = port->open(QIODevice::ReadWrite);
    if (!opened) {
        d->changing = false;
        const QString why = port->errorString();
        const OpenFailure failure = diagnoseOpenFailure(Device, location, port->error(), why);
        port->clearError();
        throw SerialOpenError(why.toStdString(), openFailureText(failure));
    }
    // Pseudo-terminals and some adapters have no modem lines; the port is usable anyway.
    port->setDataTerminalReady(true);
    port->setRequestToSend(true);
    // Whatever the driver held from before is not an answer to us.
    port->clear(QSerialPort::AllDirections);
    port->clearError();
    d->changing = false;

    d->location = location;
    QPointer<TLazSerial> alive(this);
    emit OnStatus(this, HR_Connect, d->location);
    if (!alive || !port->isOpen())
        return;
    d->active = true;
    if (port->bytesAvailable() > 0)
        d->queueRxRecheck();
}

void TLazSerial::ClosePort()
{
    if (!d->active || d->changing)
        return;
    QPointer<TLazSerial> alive(this);
    emit OnStatus(this, HR_SerialClose, d->location);
    if (!alive)
        return;
    if (d->port->isOpen())
        d->shutDown(true);
    d->active = false;
}

bool TLazSerial::Active() const
{
    return d->active;
}

QByteArray TLazSerial::ReadPending()
{
    if (!d->port->isOpen())
        return {};
    const QByteArray data = d->port->readAll();
    d->rxUnread = 0;
    if (!data.isEmpty())
        emit OnStatus(this, HR_ReadCount, QString::number(data.size()));
    return data;
}

bool TLazSerial::WriteText(const QByteArray &data)
{
    QSerialPort *port = d->port;
    if (!port->isOpen() || d->lost || d->changing)
        return false;

    d->writing = true;
    const QDeadlineTimer deadline(writeTimeoutMs);
    const qint64 accepted = data.isEmpty() ? 0 : port->write(data);
    d->waitForOutput(deadline);

    const qint64 left = port->bytesToWrite();
    if (left > 0) {
        // Stale output must not reach the board in the middle of the next command.
        port->clear(QSerialPort::Output);
    }
    const bool ok = accepted == data.size() && left == 0;
    const qint64 sent = qBound<qint64>(0, qMax<qint64>(accepted, 0) - left, data.size());
    d->writing = false;

    QPointer<TLazSerial> alive(this);
    if (port->isOpen())
        emit OnStatus(this, HR_WriteCount, QString::number(sent));
    if (alive && d->rxMissed && !d->inRxEmit)
        d->queueRxRecheck();
    return ok;
}
