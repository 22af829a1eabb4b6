#include "serial/unix_serial_port.h"

#include "serial/line_time.h"
#include "serial/termination_signals.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Bytes taken from the device in one read, and at most in one wake-up.
constexpr qsizetype kReadChunk = 4096;
constexpr qsizetype kWakeLimit = 64 * 1024;

bool hungUp(int fd)
{
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

UnixSerialPort::TestDevice &testDevice()
{
    static UnixSerialPort::TestDevice device;
    return device;
}

void request(const char *name)
{
    if (const auto &watch = testDevice().watch)
        watch(name);
}

int closingMarginMs()
{
    const int replaced = testDevice().marginMs;
    return replaced >= 0 ? replaced : kLineEmptyMarginMs;
}

// What cuts a wait of the driver's short: a signal, which ends its interruptible sleep with
// EINTR (tcdrain, tcsetattr with TCSADRAIN, the close's wait for pending output all sleep so).
// SIGURG: nothing here raises it otherwise (no socket of ours names a process to be told of
// urgent data), and where it is not caught it is ignored.
constexpr int kCutSignal = SIGURG;
// A wait that had not yet begun when the signal came begins all the same: the signal comes
// again this often until the waits are over.
constexpr int kCutRepeatMs = 5;

void installCutHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the wait it lands in ends, it does not start over
        ::sigaction(kCutSignal, &action, nullptr);
    });
}

// Cuts the waits that this thread makes on a device short once `deadline` has passed, for as
// long as it exists. Nothing is signalled after it is gone, nor before the deadline.
class WaitCutter {
public:
    explicit WaitCutter(const QDeadlineTimer &deadline) : m_target(::pthread_self())
    {
        if (deadline.isForever())
            return;
        installCutHandler();
        sigset_t cut;
        sigemptyset(&cut);
        sigaddset(&cut, kCutSignal);
        ::pthread_sigmask(SIG_UNBLOCK, &cut, &m_mask);
        m_unblocked = true;
        const auto until = std::chrono::steady_clock::now()
            + std::chrono::milliseconds(qMax<qint64>(0, deadline.remainingTime()));
        m_thread = std::thread([this, until] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_changed.wait_until(lock, until, [this] { return m_done; }))
                return;
            while (!m_done) {
                m_cut = true;
                ::pthread_kill(m_target, kCutSignal);
                m_changed.wait_for(lock, std::chrono::milliseconds(kCutRepeatMs),
                                   [this] { return m_done; });
            }
        });
    }

    ~WaitCutter()
    {
        if (m_thread.joinable()) {
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_done = true;
            }
            m_changed.notify_one();
            // A signal sent meanwhile has reached this thread by the time the join returns.
            m_thread.join();
        }
        if (m_unblocked)
            ::pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
    }

    WaitCutter(const WaitCutter &) = delete;
    WaitCutter &operator=(const WaitCutter &) = delete;

    bool cut() const { return m_cut; }

private:
    pthread_t m_target;
    sigset_t m_mask{};
    bool m_unblocked = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::atomic<bool> m_cut{false};
    std::thread m_thread;
};

// A test's line that never empties: the driver's wait for it lasts until a signal ends it,
// and says so. Twenty seconds at most, so that a test whose wait is not cut fails on what was
// recorded rather than hanging.
int stuckWait(const char *cutName)
{
    const int ended = ::poll(nullptr, 0, 20000);
    if (ended < 0 && errno == EINTR) {
        request(cutName);
        errno = EINTR;
        return -1;
    }
    return 0;
}

// tcdrain: for the driver's queue, then for what has left it.
int waitForLine(int fd)
{
    if (testDevice().lineStuck)
        return stuckWait("drain cut");
    return ::tcdrain(fd);
}

// The kernel's close waits for pending output (closing_wait, 30 s by default), sleeping as
// tcdrain does; a pending signal ends that wait and the close goes on.
void closeDevice(int fd)
{
    if (testDevice().lineStuck)
        stuckWait("close cut");
    ::close(fd);
}

bool setModemLine(int fd, int line, bool on)
{
    if (line == TIOCM_DTR)
        request(on ? "DTR on" : "DTR off");
    else
        request(on ? "RTS on" : "RTS off");
    return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

}  // namespace

UnixSerialPort::UnixSerialPort(QObject *parent) : QObject(parent) {}

UnixSerialPort::~UnixSerialPort()
{
    close();
}

std::optional<OpenFailure> UnixSerialPort::open(const QString &device, const QString &location)
{
    if (isOpen())
        return std::nullopt;
    // Nothing opens the device before its lock is ours: opening it restarts the board.
    if (const auto refused = lockPort(device, location, m_lock))
        return refused;

    // O_NONBLOCK: no wait for a carrier, and a pipe named as the port opens at once.
    // O_NOFOLLOW: `location` is the device itself, links already followed.
    const QByteArray path = QFile::encodeName(location);
    const int fd =
        ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        m_lock.release();
        return openErrorFailure(device, location, error);
    }
    // Only a terminal is a port: a file or a pipe named as one is refused as the system
    // refuses terminal requests on it.
    // Gives the device and its lock back, with why: a UART's name with no UART behind it opens,
    // and then fails every request with an input/output error.
    const auto refuse = [&](int error) {
        ::close(fd);
        m_lock.release();
        return openErrorFailure(device, location, error);
    };
    struct stat info;
    termios settings;
    int error = 0;
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (!S_ISCHR(info.st_mode))
        error = ENOTTY;
    else if (::tcgetattr(fd, &settings) != 0)
        error = errno;
    if (error != 0)
        return refuse(error);
    m_savedSettings = QByteArray(reinterpret_cast<const char *>(&settings), sizeof settings);

    // No other program opens it while it is ours (root still may, as with QSerialPort).
    ::ioctl(fd, TIOCEXCL);
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD | HUPCL;
    settings.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    request("settings");
    if (::cfsetispeed(&settings, B9600) != 0 || ::cfsetospeed(&settings, B9600) != 0
        || ::tcsetattr(fd, TCSANOW, &settings) != 0)
        return refuse(errno);

    m_fd = fd;
    m_lineEmpty = true;
    m_error = QSerialPort::NoError;
    // A program ended by a signal gives the port back on its way out, as on any other.
    if (TerminationSignals *ending = TerminationSignals::instance())
        connect(ending, &TerminationSignals::terminating, this, qOverload<>(&UnixSerialPort::close),
                Qt::UniqueConnection);
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &UnixSerialPort::onReadable);
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &UnixSerialPort::onWritable);
    return std::nullopt;
}

void UnixSerialPort::close()
{
    if (!isOpen())
        return;
    const QDeadlineTimer deadline = closingDeadline(0);
    if (!drain(deadline))
        clear(QSerialPort::Output);
    close(deadline);
}

void UnixSerialPort::close(const QDeadlineTimer &deadline)
{
    if (!isOpen())
        return;
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    {
        // The driver's waits end at the deadline; the settings come back and the device closes
        // all the same.
        WaitCutter cutter(deadline);
        if (m_savedSettings.size() == sizeof(termios)) {
            termios settings;
            std::memcpy(&settings, m_savedSettings.constData(), sizeof settings);
            // Whatever still goes out keeps the board's speed: on an empty line the settings
            // change only once it has gone. Otherwise nothing in it is meant to go out.
            request("restore settings");
            if (::tcsetattr(m_fd, m_lineEmpty ? TCSADRAIN : TCSANOW, &settings) != 0
                && errno == EINTR)
                ::tcsetattr(m_fd, TCSANOW, &settings);
        }
        ::ioctl(m_fd, TIOCNXCL);
        request("close");
        closeDevice(m_fd);
    }
    m_fd = -1;
    m_in.clear();
    m_out.clear();
    m_lock.release();
}

void UnixSerialPort::fail(QSerialPort::SerialPortError error)
{
    m_error = error;
    emit errorOccurred(error);
}

// Everything the device holds now, without waiting. A failure is left to the notifier.
QByteArray UnixSerialPort::readAll()
{
    return read(std::numeric_limits<qint64>::max());
}

QByteArray UnixSerialPort::read(qint64 maxSize)
{
    if (isOpen()) {
        // Input is watched again after a passing failure, as with QSerialPort.
        m_readNotifier->setEnabled(true);
        while (m_in.size() < maxSize) {
            const qsizetype before = m_in.size();
            m_in.resize(before + kReadChunk);
            const ssize_t got = ::read(m_fd, m_in.data() + before, size_t(kReadChunk));
            m_in.resize(before + qMax<qsizetype>(0, got));
            if (got <= 0 && !(got < 0 && errno == EINTR))
                break;
        }
    }
    if (m_in.size() <= maxSize)
        return std::exchange(m_in, QByteArray());
    const QByteArray taken = m_in.left(qsizetype(maxSize));
    m_in.remove(0, qsizetype(maxSize));
    return taken;
}

void UnixSerialPort::onReadable()
{
    qsizetype taken = 0;
    // The notifier says so again on the next turn of the event loop while more waits.
    while (taken < kWakeLimit) {
        const qsizetype before = m_in.size();
        m_in.resize(before + kReadChunk);
        const ssize_t got = ::read(m_fd, m_in.data() + before, size_t(kReadChunk));
        const int error = errno;
        m_in.resize(before + qMax<qsizetype>(0, got));
        if (got > 0) {
            taken += got;
            continue;
        }
        if (got < 0 && error == EINTR)
            continue;
        // Without VMIN and VTIME, "nothing now" reads as 0 bytes, as a hang-up does; the
        // device tells them apart.
        if ((got == 0 && hungUp(m_fd)) || (got < 0 && error != EAGAIN && error != EWOULDBLOCK)) {
            // Hung up or gone: it would be reported readable for ever.
            m_readNotifier->setEnabled(false);
            QPointer<UnixSerialPort> alive(this);
            if (taken > 0)
                emit readyRead();
            if (alive && isOpen())
                fail(QSerialPort::ResourceError);
            return;
        }
        break;
    }
    if (taken > 0)
        emit readyRead();
}

qint64 UnixSerialPort::write(const QByteArray &data)
{
    if (!isOpen())
        return -1;
    m_out += data;
    if (!data.isEmpty())
        m_lineEmpty = false;
    if (!m_out.isEmpty())
        m_writeNotifier->setEnabled(true);
    return data.size();
}

bool UnixSerialPort::writeSome()
{
    while (!m_out.isEmpty()) {
        const ssize_t done = ::write(m_fd, m_out.constData(), size_t(m_out.size()));
        if (done > 0) {
            m_out.remove(0, done);
            QPointer<UnixSerialPort> alive(this);
            emit bytesWritten(done);
            if (!alive || !isOpen())
                return true;
            continue;
        }
        if (done < 0 && errno == EINTR)
            continue;
        return done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

void UnixSerialPort::onWritable()
{
    QPointer<UnixSerialPort> alive(this);
    const bool ok = writeSome();
    if (!alive || !isOpen())
        return;
    if (m_out.isEmpty() || !ok)
        m_writeNotifier->setEnabled(false);
    if (!ok)
        fail(QSerialPort::WriteError);
}

bool UnixSerialPort::waitForBytesWritten(int msecs)
{
    if (!isOpen() || m_out.isEmpty())
        return false;
    pollfd p{m_fd, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, msecs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        m_error = QSerialPort::TimeoutError;
        return false;
    }
    const qsizetype before = m_out.size();
    QPointer<UnixSerialPort> alive(this);
    const bool ok = writeSome();
    if (!alive)
        return false;
    if (!ok) {
        m_error = QSerialPort::WriteError;
        return false;
    }
    if (m_out.isEmpty() && m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    return m_out.size() < before;
}

bool UnixSerialPort::clear(QSerialPort::Directions directions)
{
    if (!isOpen())
        return false;
    const bool input = directions & QSerialPort::Input;
    const bool output = directions & QSerialPort::Output;
    if (input)
        m_in.clear();
    if (output) {
        m_out.clear();
        m_writeNotifier->setEnabled(false);
    }
    if (!input && !output)
        return true;
    const int queue = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    request(input && output ? "flush both" : input ? "flush input" : "flush output");
    return ::tcflush(m_fd, queue) == 0;
}

bool UnixSerialPort::setDataTerminalReady(bool on)
{
    return isOpen() && setModemLine(m_fd, TIOCM_DTR, on);
}

bool UnixSerialPort::setRequestToSend(bool on)
{
    return isOpen() && setModemLine(m_fd, TIOCM_RTS, on);
}

bool UnixSerialPort::drain(const QDeadlineTimer &deadline)
{
    if (!isOpen())
        return false;
    request("drain");
    m_lineEmpty = false;
    // The driver's queue first, by asking it: nothing waits on the device while it holds
    // bytes. A driver that cannot tell (a device gone) answers the wait below at once.
    while (outputQueued() > 0) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(quint64(qBound(qint64(1), deadline.remainingTime(), qint64(5))));
    }
    // Then what has left it, which only the driver can wait for: an adapter's buffer, a UART's
    // FIFO and shift register. A UART's driver gives up after twice its FIFO's time; a USB
    // adapter's waits until the adapter says its transmitter is empty, which a wedged one
    // never does. Cut at the deadline.
    const WaitCutter cutter(deadline);
    int done;
    do {
        done = waitForLine(m_fd);
    } while (done != 0 && errno == EINTR && !cutter.cut());
    m_lineEmpty = done == 0;
    return m_lineEmpty;
}

qint64 UnixSerialPort::outputQueued() const
{
    if (!isOpen())
        return -1;
    if (const int stuck = testDevice().queueStuck; stuck > 0)
        return stuck;
    int queued = 0;
    if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0)
        return -1;
    return queued;
}

QDeadlineTimer UnixSerialPort::closingDeadline(qint64 pending) const
{
    const qint64 bytes = qMax<qint64>(0, pending) + qMax<qint64>(0, outputQueued());
    return QDeadlineTimer(lineTimeMs(bytes) + closingMarginMs());
}

void UnixSerialPort::setTestDevice(TestDevice device)
{
    testDevice() = std::move(device);
}
