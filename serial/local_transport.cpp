#include "serial/local_transport.h"

#include "serial/line_time.h"
#include "serial/open_failure.h"
#include "serial/port_enumeration.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

#ifdef Q_OS_UNIX
#include "serial/unix_serial_port.h"
#else
#include <QSerialPort>

#include <mutex>
#include <thread>
#endif

namespace {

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

#ifdef Q_OS_WIN
// One open, shared by the thread that waits for it and the thread that makes it.
struct LocalTransport::OpenJob {
    std::mutex mutex;
    // The loop that waits for the open; null once nobody does (the wait ended first, or the
    // transport is gone): the opening thread then closes and deletes the port itself.
    QEventLoop *waiter = nullptr;
    QThread *home = nullptr;
    LinkPort *port = nullptr;  // handed over, open or refused
};
#endif

LocalTransport::LocalTransport(QObject *parent) : LinkTransport(parent), m_port(nullptr)
{
#ifdef Q_OS_WIN
    adopt(new LinkPort);
#else
    m_port = new LinkPort(this);
    connect(m_port, &LinkPort::readyRead, this, &LocalTransport::onReadyRead);
    connect(m_port, &LinkPort::bytesWritten, this, &LinkTransport::bytesWritten);
    connect(m_port, &LinkPort::errorOccurred, this, &LocalTransport::onError);
#endif
}

LocalTransport::~LocalTransport()
{
#ifdef Q_OS_WIN
    // An open still under way is given up, not waited for: its thread closes the port as soon
    // as CreateFile returns, and holds nothing of this transport.
    if (m_opening) {
        std::lock_guard<std::mutex> lock(m_opening->mutex);
        m_opening->waiter = nullptr;
    }
#endif
    if (m_port->isOpen())
        close(false, {});
    delete m_port;
}

#ifdef Q_OS_WIN
// The port of the transport's thread, with the transport's handlers.
void LocalTransport::adopt(LinkPort *port)
{
    delete m_port;
    m_port = port;
    m_port->setParent(this);
    connect(m_port, &LinkPort::readyRead, this, &LocalTransport::onReadyRead);
    connect(m_port, &LinkPort::bytesWritten, this, &LinkTransport::bytesWritten);
    connect(m_port, &LinkPort::errorOccurred, this, &LocalTransport::onError);
}

// Opens `path` on a new thread, which makes the port itself: the port object, the handle and
// the notifiers are that thread's until they are handed over, and nothing of the transport
// or of this call is that thread's. Returns the port, opened or with the error of its open,
// or null when the wait ended before the open did: the program is ending (a quit ends every
// event loop of the thread), and the open is given up.
LinkPort *LocalTransport::openAway(const QString &path)
{
    auto job = std::make_shared<OpenJob>();
    QEventLoop wait;
    job->waiter = &wait;
    job->home = thread();
    m_opening = job;
    std::thread([job, path] {
        auto *port = new LinkPort;
        port->setBaudRate(QSerialPort::Baud9600);
        port->setDataBits(QSerialPort::Data8);
        port->setParity(QSerialPort::NoParity);
        port->setStopBits(QSerialPort::OneStop);
        port->setFlowControl(QSerialPort::NoFlowControl);
        port->setPortName(path);
        port->open(QIODevice::ReadWrite);
        std::lock_guard<std::mutex> lock(job->mutex);
        if (!job->waiter) {
            delete port;  // closes the handle, if CreateFile gave one
            return;
        }
        // Its notifiers go with it: from now on the port is this thread's no more.
        port->moveToThread(job->home);
        job->port = port;
        QMetaObject::invokeMethod(job->waiter, &QEventLoop::quit, Qt::QueuedConnection);
    }).detach();
    // Input, clicks and timers are handled meanwhile; the window's handlers keep to what
    // may happen while the port opens (TLazSerial::isOpening()).
    QPointer<LocalTransport> alive(this);
    wait.exec();
    std::lock_guard<std::mutex> lock(job->mutex);
    job->waiter = nullptr;
    if (alive)
        m_opening.reset();
    return job->port;
}
#endif

LinkTransport::Opening LocalTransport::open(const QString &device, int)
{
    if (m_port->isOpen())  // left over from an interrupted open
        close(false, {});

    // Locked and opened as the device itself, so that a port named through a link
    // (/dev/serial/by-id/...) and by its device's name are one port to every program.
    const QString location = locationOf(device);
    const QString behind = deviceBehind(location);

#ifdef Q_OS_UNIX
    // Another program's lock file is respected, and nothing at the lock file's name is opened
    // or waited on, whatever is put there and whenever.
    if (const auto failure = m_port->open(device, behind))
        return {Opening::Failed, "the port could not be opened", openFailureText(*failure)};
#else
    if (const auto held = checkLockFiles(device, behind))
        return {Opening::Failed, "the port is locked by another process", openFailureText(*held)};

    QPointer<LocalTransport> alive(this);
    LinkPort *port = openAway(behind);
    if (!port)  // the program is ending; nobody is told
        return {Opening::Failed, "the open was given up", {}};
    if (!alive) {
        delete port;
        return {Opening::Failed, "the open was given up", {}};
    }
    if (!port->isOpen()) {
        const QString why = port->errorString();
        const OpenFailure failure = diagnoseOpenFailure(device, behind, port->error(), why);
        delete port;
        return {Opening::Failed, why.toStdString(), openFailureText(failure)};
    }
    adopt(port);
#endif
    // Pseudo-terminals and some adapters have no modem lines; the port is usable anyway.
    m_port->setDataTerminalReady(true);
    m_port->setRequestToSend(true);
    // What the board sent before the open is no answer to us. Output is left alone: on a
    // pseudo-terminal it is what the previous program wrote and the other end has yet to read.
    m_port->clear(QSerialPort::Input);
    m_port->clearError();
#ifdef Q_OS_WIN
    // QSerialPort first waits for input through the port's event mask, a wait that Wine ends
    // at once, unanswered, on a device without modem lines (a pseudo-terminal): the port then
    // stays deaf. Reading the empty buffer starts a read that waits for the bytes themselves.
    m_port->read(kReadLimit);
#endif
    m_location = location;
    m_restartsWithoutInput = 0;
    return {Opening::Opened, {}, {}};
}

// Closing is the one wait on the port, and all of it ends by one deadline: the time the bytes
// still to go need on the line, at 9600 baud 8N1, and kLineEmptyMarginMs (serial/line_time.h)
// for what has already left the driver. A line that stops (flow held, an adapter wedged, a
// UART whose transmitter never runs) costs that much and no more: its rest is thrown away.
QDeadlineTimer LocalTransport::closingDeadline() const
{
#ifdef Q_OS_UNIX
    return m_port->closingDeadline(m_port->bytesToWrite());
#else
    const qint64 inDriver = qMax<qint64>(0, serialOutputQueued(m_port->handle()));
    return QDeadlineTimer(lineTimeMs(m_port->bytesToWrite() + inDriver) + kLineEmptyMarginMs);
#endif
}

// Sends what is still pending, in the port's buffer and in the driver's, until the line itself
// is empty; false when it was not by the deadline.
bool LocalTransport::drainOutput(const QDeadlineTimer &deadline)
{
    while (m_port->isOpen() && m_port->bytesToWrite() > 0 && !deadline.hasExpired()) {
        const qint64 before = m_port->bytesToWrite();
        if (m_port->waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
            continue;
        // "Try again" and time-outs keep waiting; any other failure will not get better.
        const auto error = m_port->error();
        if (m_port->bytesToWrite() == before && error != QSerialPort::TimeoutError
            && error != QSerialPort::ResourceError && error != QSerialPort::NoError)
            break;
    }
    if (m_port->bytesToWrite() > 0)
        return false;
#ifdef Q_OS_UNIX
    // The driver's queue being empty is not the line: an adapter's buffer and a UART's FIFO
    // still hold the last bytes, which would leave with DTR down and at the speed the device
    // had before (Linux keeps a USB adapter's settings across opens).
    return m_port->drain(deadline);
#else
    // A driver that cannot tell what it holds is trusted to send it after the close.
    while (serialOutputQueued(m_port->handle()) > 0) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(quint64(qBound(qint64(1), deadline.remainingTime(), qint64(5))));
    }
    return true;
#endif
}

void LocalTransport::close(bool flush, std::function<void(bool)> sent)
{
    const QDeadlineTimer deadline = flush ? closingDeadline() : QDeadlineTimer(0);
    const qint64 bound = deadline.remainingTime();
    const bool drained = flush && drainOutput(deadline);
    if (flush && !drained && m_port->isOpen()) {
#ifdef Q_OS_UNIX
        const qint64 left = m_port->bytesToWrite() + qMax<qint64>(0, m_port->outputQueued());
#else
        const qint64 left =
            m_port->bytesToWrite() + qMax<qint64>(0, serialOutputQueued(m_port->handle()));
#endif
        const QString what = left > 0
            ? QStringLiteral("%1 bytes que faltavam sair foram descartados").arg(left)
            : QStringLiteral("o que o adaptador ainda tinha foi descartado");
        emit notice(QStringLiteral("%1: a linha não se esvaziou em %2 ms; %3 ao fechar")
                        .arg(m_location)
                        .arg(bound)
                        .arg(what));
    }
    // Failures here (modem lines on a pseudo-terminal, a device already gone) change nothing.
    // Output is thrown away only when it could not go out: on a pseudo-terminal even that
    // would take back what the other end has not read yet.
    m_port->clear(drained ? QSerialPort::Input : QSerialPort::AllDirections);
    m_port->setDataTerminalReady(false);
    m_port->setRequestToSend(false);
#ifdef Q_OS_UNIX
    // The driver's own waits in the close end by the same deadline, at once when the line did
    // not empty: the kernel's close waits up to 30 s for pending output by default, and a USB
    // adapter's driver cannot throw away what it holds before it closes (tcflush leaves it).
    m_port->close(deadline);
#else
    m_port->close();
#endif
    m_port->clearError();
    m_restartsWithoutInput = 0;
    if (sent)
        sent(drained);
}

bool LocalTransport::isOpen() const
{
    return m_port->isOpen();
}

bool LocalTransport::inputWaiting()
{
    return m_port->isOpen() && m_port->bytesAvailable() > 0;
}

QByteArray LocalTransport::read()
{
    return m_port->isOpen() ? m_port->read(kReadLimit) : QByteArray();
}

bool LocalTransport::write(const QByteArray &data)
{
    return m_port->write(data) == data.size();
}

qint64 LocalTransport::bytesToWrite() const
{
    return m_port->bytesToWrite();
}

bool LocalTransport::writeFailed()
{
    m_port->clear(QSerialPort::Output);
    // A write can be the first to meet a device that is gone.
    return linkDeviceFailed(*m_port);
}

void LocalTransport::onReadyRead()
{
    m_restartsWithoutInput = 0;
    emit readyRead();
}

void LocalTransport::onError(QSerialPort::SerialPortError error)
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
    if (!linkOpen() || !m_port->isOpen())
        return;
    if (linkDeviceFailed(*m_port)) {
        emit lost();
        return;
    }
#ifdef Q_OS_WIN
    // Qt 6.4 on Windows ends a request that completes with an error (the pending read, or the
    // wait for input) without marking it ended, so it never starts another on this handle: a
    // restart reads nothing, ever, with the device still there. Told as a lost link; opening
    // the port again starts afresh.
    emit lost();
#else
    // A passing "try again", after which Qt may have stopped watching input. Watching is
    // restarted from the event loop, where the restart can fail at once and raise the next
    // error without nesting in this very call.
    queueInputRestart();
#endif
}

void LocalTransport::queueInputRestart()
{
    if (m_restartQueued)
        return;
    m_restartQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_restartQueued = false;
            if (!linkOpen() || !m_port->isOpen())
                return;
            // A read that keeps failing at once while the driver says the device is there
            // leaves the port deaf all the same: that is a lost link, not an endless loop.
            if (++m_restartsWithoutInput > kRestartLimit) {
                emit lost();
                return;
            }
            // Queued input restarts it on the handler's own read; reading here would take it.
            if (m_port->bytesAvailable() == 0)
                restartLinkInput(*m_port);
        },
        Qt::QueuedConnection);
}
