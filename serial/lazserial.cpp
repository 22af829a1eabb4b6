#include "serial/lazserial.h"

#include "serial/line_time.h"

#include "serial/device_health.h"
#include "serial/network_link.h"
#include "serial/open_failure.h"
#include "serial/port_enumeration.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <deque>
#include <vector>

#ifdef Q_OS_UNIX
#include "serial/unix_serial_port.h"
#else
#include <QSerialPort>
#endif
// Opened and locked by us on Unix: QSerialPort's own lock step can be turned
// (unix_serial_port.h).
using SerialDevice = LinkPort;

namespace {

// Closing waits for pending output as long as the bytes need on the line, plus this much, so
// that it never hangs on a device that stopped taking data.
constexpr int closeMarginMs = 500;

// Restarts of input after passing errors, in a row without any input between them, after
// which the port counts as lost.
constexpr int kRestartLimit = 20;

// The path QSerialPort will open for a name, as the user should see it.
QString locationOf(const QString &device)
{
#ifdef Q_OS_UNIX
    if (device.startsWith(QLatin1Char('/')) || device.startsWith(QLatin1String("./"))
        || device.startsWith(QLatin1String("../")))
        return device;
    return QLatin1String("/dev/") + device;
#else
    const QString com = WindowsComName(device);
    return com.isEmpty() ? device : com;
#endif
}

}  // namespace

class TLazSerial::Private {
public:
    // The port is the link's child but while it opens on Windows, on the opener's thread.
    explicit Private(TLazSerial *owner) : q(owner), port(new SerialDevice(owner))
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
    SerialDevice *port;
    QString location;
    State state = State::Closed;
    std::deque<PendingWrite> writes;
    QTimer writeDeadline;
    // A look for input that the last handler left or that came in meanwhile is queued.
    bool recheckQueued = false;
    // The last close came from a write that failed with the device still there.
    bool closedOnWriteFailure = false;
    // A restart of input after a passing error is queued; how many came without input since.
    bool restartQueued = false;
    int restartsWithoutInput = 0;

    void onReadyRead();
    void deliverRx();
    void queueRxRecheck();
    void startWrite();
    void onBytesWritten();
    void finishWrite(bool sent);
    void failWrites();
    void onError(QSerialPort::SerialPortError error);
    void queueInputRestart();
    void markLost();
    void finishLoss();
    bool drainOutput();
    void shutDown(bool flush);
#ifdef Q_OS_WIN
    // CreateFile can take many seconds (a Bluetooth port first reaches its device, or fails
    // to): the port opens on a thread kept for the purpose while this thread's events go on.
    QThread *opener = nullptr;
    bool openAway();
#endif
};

void TLazSerial::Private::onReadyRead()
{
    if (state == State::Opening || state == State::Closing || !port->isOpen())
        return;
    restartsWithoutInput = 0;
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
    bool closeAfter = false;
    if (!sent && port->isOpen()) {
        port->clear(QSerialPort::Output);
        // A write can be the first to meet a device that is gone.
        if (state == State::Open && linkDeviceFailed(*port))
            markLost();
        // Where the port cannot recover from it, the link is closed instead, so that
        // connecting again starts afresh.
        else if (state == State::Open && q->closeOnWriteFailure)
            closeAfter = true;
    }
    // A message that did not go out takes with it those queued behind it: they would reach the
    // board after the user has been told of the failure, out of the order they were given in.
    std::vector<PendingWrite> finished;
    finished.push_back(std::move(writes.front()));
    writes.pop_front();
    if (!sent) {
        for (PendingWrite &behind : writes)
            finished.push_back(std::move(behind));
        writes.clear();
    }
    // The outcomes are told from the event loop, in one go: whoever waits for them may open a
    // box, and that must not happen inside QSerialPort's own notification, nor before the
    // whole of a failure is known.
    QPointer<TLazSerial> alive(q);
    QMetaObject::invokeMethod(
        q,
        [this, alive, finished = std::move(finished), sent] {
            const qint64 count = sent ? finished.front().data.size() : 0;
            if (alive && port->isOpen())
                emit q->OnStatus(q, HR_WriteCount, QString::number(count));
            for (const PendingWrite &write : finished) {
                if (write.done)
                    write.done(sent);
            }
        },
        Qt::QueuedConnection);
    if (closeAfter) {
        closedOnWriteFailure = true;
        shutDown(false);
        return;
    }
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
    // Time-outs are ours to judge, and the rest are refusals of a request, not of the device.
    // Every other error may be the device going away: on Windows a pending read that a
    // removed adapter's driver ends with ERROR_GEN_FAILURE, ERROR_NOT_READY,
    // ERROR_DEVICE_NOT_CONNECTED or ERROR_DEV_NOT_EXIST arrives as UnknownError, with
    // ERROR_FILE_NOT_FOUND as DeviceNotFoundError, with ERROR_ACCESS_DENIED as PermissionError.
    switch (error) {
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError:
    case QSerialPort::NotOpenError:
    case QSerialPort::OpenError:
    case QSerialPort::UnsupportedOperationError:
        return;
    default:
        break;
    }
    if (state != State::Open || !port->isOpen())
        return;
    if (linkDeviceFailed(*port)) {
        markLost();
        return;
    }
    // A passing "try again", after which Qt may have stopped watching input. Watching is
    // restarted from the event loop: on Windows the restart is a new read, which can fail at
    // once and raise the next error inside this very call.
    queueInputRestart();
}

void TLazSerial::Private::queueInputRestart()
{
    if (restartQueued)
        return;
    restartQueued = true;
    QMetaObject::invokeMethod(
        q,
        [this] {
            restartQueued = false;
            if (state != State::Open || !port->isOpen())
                return;
            // A read that keeps failing at once while the driver says the device is there
            // leaves the port deaf all the same: that is a lost link, not an endless loop.
            if (++restartsWithoutInput > kRestartLimit) {
                markLost();
                return;
            }
            // Queued input restarts it on the handler's own read; reading here would take it.
            if (port->bytesAvailable() == 0)
                restartLinkInput(*port);
        },
        Qt::QueuedConnection);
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
    // After the outcomes of the writes that the loss ended, so that whoever tells of the loss
    // knows what did not go out.
    QPointer<TLazSerial> alive(q);
    QMetaObject::invokeMethod(
        q,
        [this, alive] {
            if (alive)
                emit q->DeviceLost(q);
        },
        Qt::QueuedConnection);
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
    restartsWithoutInput = 0;
    // The message going out has gone if the drain sent it; nothing queued behind it starts.
    if (goingOut)
        finishWrite(sent);
    failWrites();
}

TLazSerial::TLazSerial(QObject *parent) : QObject(parent), d(new Private(this))
{
    connect(d->port, &SerialDevice::readyRead, this, [this] { d->onReadyRead(); });
    connect(d->port, &SerialDevice::bytesWritten, this, [this] { d->onBytesWritten(); });
    connect(&d->writeDeadline, &QTimer::timeout, this, [this] { d->finishWrite(false); });
    connect(d->port, &SerialDevice::errorOccurred, this,
            [this](QSerialPort::SerialPortError e) { d->onError(e); });
}

TLazSerial::~TLazSerial()
{
#ifdef Q_OS_WIN
    // An open still under way ends first: the port is in the opener's hands until then.
    if (d->opener) {
        d->opener->quit();
        d->opener->wait();
        delete d->opener;
    }
#endif
    if (Active())
        ClosePort();
    else if (d->port->isOpen())
        d->shutDown(false);
    delete d->port;
    delete d;
}

#ifdef Q_OS_WIN
bool TLazSerial::Private::openAway()
{
    if (!opener) {
        opener = new QThread;
        opener->setObjectName(QStringLiteral("serial port opener"));
        opener->start();
    }
    QThread *home = q->thread();
    QEventLoop wait;
    bool opened = false;
    port->setParent(nullptr);  // only an object without a parent moves to another thread
    port->moveToThread(opener);
    QMetaObject::invokeMethod(
        port,
        [port = port, home, &opened, &wait] {
            opened = port->open(QIODevice::ReadWrite);
            // Its notifiers go with it: from now on the port is this thread's no more.
            port->moveToThread(home);
            QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    // Input, clicks and timers are handled meanwhile; the window's handlers keep to what
    // may happen while the port opens (isOpening()). The loop ends only by its quit, which
    // comes after the port is back.
    wait.exec();
    port->setParent(q);
    return opened;
}
#endif

void TLazSerial::OpenPort()
{
    if (d->state != Private::State::Closed)
        return;
    if (openNetworkPort())  // a network port: serial/network_link.cpp
        return;
    if (Device.isEmpty())
        throw SerialOpenError("no serial port chosen");

    SerialDevice *port = d->port;
    if (port->isOpen())  // left over from an interrupted open
        d->shutDown(false);

    // Locked and opened as the device itself, so that a port named through a link
    // (/dev/serial/by-id/...) and by its device's name are one port to every program.
    const QString location = locationOf(Device);
    const QString device = deviceBehind(location);

#ifdef Q_OS_UNIX
    // Another program's lock file is respected, and nothing at the lock file's name is opened
    // or waited on, whatever is put there and whenever.
    d->closedOnWriteFailure = false;
    d->state = Private::State::Opening;
    if (const auto failure = port->open(Device, device)) {
        d->state = Private::State::Closed;
        throw SerialOpenError("the port could not be opened", openFailureText(*failure));
    }
#else
    port->setBaudRate(QSerialPort::Baud9600);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    port->setPortName(device);

    if (const auto held = checkLockFiles(Device, device))
        throw SerialOpenError("the port is locked by another process", openFailureText(*held));

    d->closedOnWriteFailure = false;
    d->state = Private::State::Opening;
    const bool opened = d->openAway();
    if (!opened) {
        d->state = Private::State::Closed;
        const QString why = port->errorString();
        const OpenFailure failure = diagnoseOpenFailure(Device, device, port->error(), why);
        port->clearError();
        throw SerialOpenError(why.toStdString(), openFailureText(failure));
    }
#endif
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

bool TLazSerial::isOpening() const
{
    return d->state == Private::State::Opening;
}

bool TLazSerial::isLost() const
{
    if (m_network && m_network->active())  // a network port
        return m_network->lost();
    return d->state == Private::State::Lost;
}

bool TLazSerial::closedOnWriteFailure() const
{
    return d->closedOnWriteFailure;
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
