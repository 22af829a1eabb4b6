#include "serial/lazserial.h"

#include "serial/device_health.h"
#include "serial/open_failure.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSerialPort>
#include <QThread>

namespace {

// Closing waits for pending output as long as the bytes need on the line, plus this much, so
// that it never hangs on a device that stopped taking data.
constexpr int closeMarginMs = 500;

// Time that bytes take on the line at 9600 baud, 10 bits a character.
qint64 lineTimeMs(qint64 bytes)
{
    return (bytes * 10 * 1000 + 9599) / 9600;
}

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

    // Where the port stands. Active() is true in Open, Lost and Closing.
    //   Closed   nothing to do; OpenPort may start.
    //   Opening  inside OpenPort, up to and during HR_Connect: input and errors are no news
    //            yet, and neither writes nor ClosePort apply.
    //   Open     input is delivered, errors are looked at, writes go out.
    //   Lost     the device failed and finishLoss, queued, will close the port and report it
    //            once; writes fail at once, and ClosePort meanwhile closes without a report.
    //   Closing  inside shutDown: nothing starts, the pending output drains.
    enum class State { Closed, Opening, Open, Lost, Closing };

    TLazSerial *q;
    QSerialPort *port;
    QString location;
    State state = State::Closed;

    // Receive notifications are raised one at a time and never from inside a write, since
    // handlers write and a write's wait reads input:
    //   inRxEmit       an OnRxData handler is running: new input waits for it to return.
    //   writing        WriteText is waiting for its bytes to go: new input waits for it.
    //   rxMissed       input arrived while it had to wait; it is raised once both are over.
    //   recheckQueued  a look for such input is already queued: one is enough.
    //   rxUnread       what the running handler was told of, to find input that QSerialPort
    //                  took in without saying so (it stays silent inside its own readyRead).
    bool inRxEmit = false;
    bool writing = false;
    bool rxMissed = false;
    bool recheckQueued = false;
    qint64 rxUnread = 0;

    void onReadyRead();
    void deliverRx();
    void queueRxRecheck();
    void onError(QSerialPort::SerialPortError error);
    void markLost();
    void finishLoss();
    void waitForOutput(QDeadlineTimer deadline);
    bool drainOutput();
    void shutDown(bool flush);
};

void TLazSerial::Private::onReadyRead()
{
    if (state == State::Opening || state == State::Closing || !port->isOpen())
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
            if (port->isOpen() && port->bytesAvailable() > 0)
                onReadyRead();
        },
        Qt::QueuedConnection);
}

void TLazSerial::Private::onError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError
        && error != QSerialPort::WriteError)
        return;
    if (state != State::Open || !port->isOpen())
        return;
    if (!serialDeviceFailed(port->handle())) {
        // A passing "try again". Qt stops watching input after a resource error on read;
        // reading an empty buffer makes it watch again (queued input re-arms it on the
        // handler's own read).
        if (error == QSerialPort::ResourceError && port->bytesAvailable() == 0)
            port->readAll();
        return;
    }
    markLost();
}

void TLazSerial::Private::markLost()
{
    if (state != State::Open)
        return;
    state = State::Lost;
    // Not from inside QSerialPort's own notification or wait; once is enough.
    QMetaObject::invokeMethod(
        q, [this] { finishLoss(); }, Qt::QueuedConnection);
}

void TLazSerial::Private::finishLoss()
{
    // A ClosePort in between has dealt with it.
    if (state != State::Lost || !port->isOpen())
        return;
    // What arrived before the loss reaches the handler before the loss is reported.
    if (!inRxEmit && port->bytesAvailable() > 0) {
        QPointer<TLazSerial> alive(q);
        deliverRx();
        if (!alive || state != State::Lost || !port->isOpen())
            return;
    }
    shutDown(false);
    emit q->DeviceLost(q);
}

void TLazSerial::Private::waitForOutput(QDeadlineTimer deadline)
{
    while (port->isOpen() && state != State::Lost && port->bytesToWrite() > 0
           && !deadline.hasExpired()) {
        const qint64 before = port->bytesToWrite();
        const int waitMs =
            deadline.isForever() ? -1 : int(qMax<qint64>(1, deadline.remainingTime()));
        if (port->waitForBytesWritten(waitMs))
            continue;
        // "Try again" and time-outs keep waiting; any other failure will not get better.
        const auto error = port->error();
        if (port->bytesToWrite() == before && error != QSerialPort::TimeoutError
            && error != QSerialPort::ResourceError && error != QSerialPort::NoError)
            break;
    }
}

// Sends what is still pending, in the port's buffer and in the driver's; false when it could
// not all go out in the time the bytes need on the line plus a margin.
bool TLazSerial::Private::drainOutput()
{
    const qint64 inDriver = qMax<qint64>(0, serialOutputQueued(port->handle()));
    const QDeadlineTimer deadline(lineTimeMs(port->bytesToWrite() + inDriver) + closeMarginMs);
    waitForOutput(deadline);
    if (port->bytesToWrite() > 0)
        return false;
    // A driver that cannot tell what it holds is trusted to send it after the close.
    while (serialOutputQueued(port->handle()) > 0) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(quint64(qBound(qint64(1), deadline.remainingTime(), qint64(5))));
    }
    return true;
}

void TLazSerial::Private::shutDown(bool flush)
{
    const bool lost = state == State::Lost;
    state = State::Closing;
    const bool sent = flush && !lost && drainOutput();
    // Failures here (modem lines on a pseudo-terminal, a device already gone) change nothing.
    // Output is thrown away only when it could not go out: on a pseudo-terminal even that
    // would take back what the other end has not read yet.
    port->clear(sent ? QSerialPort::Input : QSerialPort::AllDirections);
    port->setDataTerminalReady(false);
    port->setRequestToSend(false);
    port->close();
    port->clearError();
    rxMissed = false;
    state = State::Closed;
}

TLazSerial::TLazSerial(QObject *parent) : QObject(parent), d(new Private(this))
{
    connect(d->port, &QSerialPort::readyRead, this, [this] { d->onReadyRead(); });
    connect(d->port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError e) { d->onError(e); });
}

TLazSerial::~TLazSerial()
{
    if (Active())
        ClosePort();
    else if (d->port->isOpen())
        d->shutDown(false);
    delete d->port;
    delete d;
}

void TLazSerial::OpenPort()
{
    if (d->state != Private::State::Closed)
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
    d->rxMissed = false;

    // Another program's lock file is respected, which QSerialPort alone does not always do.
    const QString location = locationOf(Device);
    if (const auto held = checkLockFiles(Device, location))
        throw SerialOpenError("the port is locked by another process", openFailureText(*held));

    d->state = Private::State::Opening;
    const bool opened = port->open(QIODevice::ReadWrite);
    if (!opened) {
        d->state = Private::State::Closed;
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
#ifdef Q_OS_WIN
    // QSerialPort first waits for input through the port's event mask, a wait that Wine ends
    // at once, unanswered, on a device without modem lines (a pseudo-terminal): the port then
    // stays deaf. Reading the empty buffer starts a read that waits for the bytes themselves.
    port->readAll();
#endif

    d->location = location;
    QPointer<TLazSerial> alive(this);
    emit OnStatus(this, HR_Connect, d->location);
    if (!alive)
        return;
    if (!port->isOpen()) {
        d->state = Private::State::Closed;
        return;
    }
    d->state = Private::State::Open;
    if (port->bytesAvailable() > 0)
        d->queueRxRecheck();
    emit Opened(this);
}

void TLazSerial::ClosePort()
{
    if (d->state != Private::State::Open && d->state != Private::State::Lost)
        return;
    QPointer<TLazSerial> alive(this);
    emit OnStatus(this, HR_SerialClose, d->location);
    if (!alive)
        return;
    d->shutDown(true);
}

bool TLazSerial::Active() const
{
    using State = Private::State;
    return d->state == State::Open || d->state == State::Lost || d->state == State::Closing;
}

bool TLazSerial::isLost() const
{
    return d->state == Private::State::Lost;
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
    if (d->state != Private::State::Open || !port->isOpen())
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
    // A write can be the first to meet a device that is gone.
    if (!ok && port->isOpen() && serialDeviceFailed(port->handle()))
        d->markLost();

    QPointer<TLazSerial> alive(this);
    if (port->isOpen())
        emit OnStatus(this, HR_WriteCount, QString::number(sent));
    if (alive && d->rxMissed && !d->inRxEmit)
        d->queueRxRecheck();
    return ok;
}
