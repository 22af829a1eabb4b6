#include "serial/lazserial.h"

#include "serial/device_health.h"
#include "serial/network_link.h"
#include "serial/open_failure.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSerialPort>
#include <QThread>
#include <QTimer>
#include <deque>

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
    explicit Private(TLazSerial *owner) : q(owner), port(new QSerialPort(owner))
    {
        writeDeadline.setSingleShot(true);
    }

    // Where the port stands. Active() is true in Open, Lost and Closing.
    //   Closed   nothing to do; OpenPort may start.
    //   Opening  inside OpenPort, up to and during HR_Connect: input and errors are no news
    //            yet, and neither writes nor ClosePort apply.
    //   Open     input is delivered, errors are looked at, writes go out.
    //   Lost     the device failed and finishLoss, queued, will close the port and report it
    //            once; writes fail at once, and ClosePort meanwhile closes without a report.
    //   Closing  inside shutDown: nothing starts, the pending output drains.
    enum class State { Closed, Opening, Open, Lost, Closing };

    // One message for the board and who waits for its outcome. Only the first of the queue is
    // in the port's buffer, so that each goes out whole and its outcome is its own.
    struct PendingWrite {
        QByteArray data;
        std::function<void(bool)> done;
    };

    TLazSerial *q;
    QSerialPort *port;
    QString location;
    State state = State::Closed;
    std::deque<PendingWrite> writes;
    QTimer writeDeadline;
    // A look for input that the last handler left or that came in meanwhile is queued.
    bool recheckQueued = false;

    void onReadyRead();
    void deliverRx();
    void queueRxRecheck();
    void startWrite();
    void onBytesWritten();
    void finishWrite(bool sent);
    void failWrites();
    void onError(QSerialPort::SerialPortError error);
    void markLost();
    void finishLoss();
    bool drainOutput();
    void shutDown(bool flush);
};

void TLazSerial::Private::onReadyRead()
{
    if (state == State::Opening || state == State::Closing || !port->isOpen())
        return;
    deliverRx();
}

void TLazSerial::Private::deliverRx()
{
    QPointer<TLazSerial> alive(q);
    emit q->OnStatus(q, HR_CanRead, QString());
    emit q->OnRxData(q);
    if (!alive)
        return;
    // Input the handler left, or that QSerialPort took in without a word while its readyRead
    // was still being delivered, is told of once more.
    if (port->isOpen() && port->bytesAvailable() > 0)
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
            // Nothing to say if the handler already took everything.
            if (port->isOpen() && port->bytesAvailable() > 0)
                onReadyRead();
        },
        Qt::QueuedConnection);
}

void TLazSerial::Private::startWrite()
{
    if (writes.empty() || writeDeadline.isActive())
        return;
    const QByteArray &data = writes.front().data;
    if (state != State::Open || !port->isOpen()) {
        finishWrite(false);
        return;
    }
    if (data.isEmpty()) {
        finishWrite(true);
        return;
    }
    writeDeadline.start(q->writeTimeoutMs);
    if (port->write(data) != data.size()) {
        finishWrite(false);
        return;
    }
    // A device can take the bytes at once; that news still comes through the event loop.
    if (port->bytesToWrite() == 0)
        QMetaObject::invokeMethod(
            q, [this] { onBytesWritten(); }, Qt::QueuedConnection);
}

void TLazSerial::Private::onBytesWritten()
{
    // While closing, the drain decides; after a loss, nothing went out.
    if (state == State::Open && writeDeadline.isActive() && port->bytesToWrite() == 0)
        finishWrite(true);
}

void TLazSerial::Private::finishWrite(bool sent)
{
    if (writes.empty())
        return;
    writeDeadline.stop();
    if (!sent && port->isOpen()) {
        port->clear(QSerialPort::Output);
        // A write can be the first to meet a device that is gone.
        if (state == State::Open && serialDeviceFailed(port->handle()))
            markLost();
    }
    PendingWrite finished = std::move(writes.front());
    writes.pop_front();
    const qint64 count = sent ? finished.data.size() : 0;
    // The outcome is told from the event loop: whoever waits for it may open a box, and that
    // must not happen inside QSerialPort's own notification.
    QPointer<TLazSerial> alive(q);
    QMetaObject::invokeMethod(
        q,
        [this, alive, done = std::move(finished.done), sent, count] {
            if (alive && port->isOpen())
                emit q->OnStatus(q, HR_WriteCount, QString::number(count));
            if (done)
                done(sent);
        },
        Qt::QueuedConnection);
    startWrite();
}

// Every message still waiting fails: the port is closing or gone.
void TLazSerial::Private::failWrites()
{
    while (!writes.empty())
        finishWrite(false);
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
    if (port->bytesAvailable() > 0) {
        QPointer<TLazSerial> alive(q);
        deliverRx();
        if (!alive || state != State::Lost || !port->isOpen())
            return;
    }
    shutDown(false);
    emit q->DeviceLost(q);
}

// Sends what is still pending, in the port's buffer and in the driver's; false when it could
// not all go out in the time the bytes need on the line plus a margin.
bool TLazSerial::Private::drainOutput()
{
    const qint64 inDriver = qMax<qint64>(0, serialOutputQueued(port->handle()));
    const QDeadlineTimer deadline(lineTimeMs(port->bytesToWrite() + inDriver) + closeMarginMs);
    // Closing is the one wait on the port, and it lasts only as long as the bytes need.
    while (port->isOpen() && port->bytesToWrite() > 0 && !deadline.hasExpired()) {
        const qint64 before = port->bytesToWrite();
        if (port->waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
            continue;
        // "Try again" and time-outs keep waiting; any other failure will not get better.
        const auto error = port->error();
        if (port->bytesToWrite() == before && error != QSerialPort::TimeoutError
            && error != QSerialPort::ResourceError && error != QSerialPort::NoError)
            break;
    }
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
    const bool goingOut = writeDeadline.isActive();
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
    state = State::Closed;
    // The message going out has gone if the drain sent it; nothing queued behind it starts.
    if (goingOut)
        finishWrite(sent);
    failWrites();
}

TLazSerial::TLazSerial(QObject *parent) : QObject(parent), d(new Private(this))
{
    connect(d->port, &QSerialPort::readyRead, this, [this] { d->onReadyRead(); });
    connect(d->port, &QSerialPort::bytesWritten, this, [this] { d->onBytesWritten(); });
    connect(&d->writeDeadline, &QTimer::timeout, this, [this] { d->finishWrite(false); });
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
    if (openNetworkPort())  // a network port: serial/network_link.cpp
        return;
    if (Device.isEmpty())
        throw SerialOpenError("no serial port chosen");

    QSerialPort *port = d->port;
    if (port->isOpen())  // left over from an interrupted open
        d->shutDown(false);
    port->setBaudRate(QSerialPort::Baud9600);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);

    // Locked and opened as the device itself, so that a port named through a link
    // (/dev/serial/by-id/...) and by its device's name are one port to every program.
    const QString location = locationOf(Device);
    const QString device = deviceBehind(location);
    port->setPortName(device);

    // Another program's lock file is respected, which QSerialPort alone does not always do.
    // The check opens nothing that could wait, so the window never freezes here.
    if (const auto held = checkLockFiles(Device, device))
        throw SerialOpenError("the port is locked by another process", openFailureText(*held));

    d->state = Private::State::Opening;
    const bool opened = port->open(QIODevice::ReadWrite);
    if (!opened) {
        d->state = Private::State::Closed;
        const QString why = port->errorString();
        const OpenFailure failure = diagnoseOpenFailure(Device, device, port->error(), why);
        port->clearError();
        throw SerialOpenError(why.toStdString(), openFailureText(failure));
    }
    // Pseudo-terminals and some adapters have no modem lines; the port is usable anyway.
    port->setDataTerminalReady(true);
    port->setRequestToSend(true);
    // What the board sent before the open is no answer to us. Output is left alone: on a
    // pseudo-terminal it is what the previous program wrote and the other end has yet to read.
    port->clear(QSerialPort::Input);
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
    if (m_network && m_network->active())  // a network port
        return m_network->close();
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
    if (m_network && m_network->active())  // a network port
        return true;
    using State = Private::State;
    return d->state == State::Open || d->state == State::Lost || d->state == State::Closing;
}

bool TLazSerial::isLost() const
{
    if (m_network && m_network->active())  // a network port
        return m_network->lost();
    return d->state == Private::State::Lost;
}

QByteArray TLazSerial::ReadPending()
{
    if (m_network && m_network->active())  // a network port
        return m_network->readPending();
    if (!d->port->isOpen())
        return {};
    const QByteArray data = d->port->readAll();
    if (!data.isEmpty())
        emit OnStatus(this, HR_ReadCount, QString::number(data.size()));
    return data;
}

void TLazSerial::WriteText(const QByteArray &data, std::function<void(bool)> done)
{
    if (m_network && m_network->active())  // a network port
        return m_network->write(data, std::move(done));
    d->writes.push_back({data, std::move(done)});
    d->startWrite();
}
