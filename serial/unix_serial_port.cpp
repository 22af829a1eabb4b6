#include "serial/unix_serial_port.h"

#include "serial/termination_signals.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <limits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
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

std::function<void(const char *)> &requestWatcher()
{
    static std::function<void(const char *)> watcher;
    return watcher;
}

void request(const char *name)
{
    if (const auto &watcher = requestWatcher())
        watcher(name);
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
    m_error = QSerialPort::NoError;
    // A program ended by a signal gives the port back on its way out, as on any other.
    if (TerminationSignals *ending = TerminationSignals::instance())
        connect(ending, &TerminationSignals::terminating, this, &UnixSerialPort::close,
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
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_savedSettings.size() == sizeof(termios)) {
        termios settings;
        std::memcpy(&settings, m_savedSettings.constData(), sizeof settings);
        // Whatever still goes out keeps the board's speed: the settings change only once the
        // line is empty.
        request("restore settings");
        ::tcsetattr(m_fd, TCSADRAIN, &settings);
    }
    ::ioctl(m_fd, TIOCNXCL);
    request("close");
    ::close(m_fd);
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

bool UnixSerialPort::drain()
{
    if (!isOpen())
        return false;
    request("drain");
    int done;
    do {
        done = ::tcdrain(m_fd);
    } while (done != 0 && errno == EINTR);
    return done == 0;
}

void UnixSerialPort::setRequestWatcherForTests(std::function<void(const char *)> watcher)
{
    requestWatcher() = std::move(watcher);
}
