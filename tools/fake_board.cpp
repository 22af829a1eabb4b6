#include "fake_board.h"

#include "rules/config_string.h"

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The board's own settings, laid out by the same field table as the tool's.
QByteArray builtDefaultConfig()
{
    configstring::BoardSettings s;
    s.callSign = "PY2TST";
    s.beaconInterval = 15;
    s.beep = 5;
    s.cosRx = 1;
    s.cosLink = 0;
    s.maxTx = 5;
    s.tolerance = "750";
    s.cooler = 120;
    s.password = "4123";
    s.beepOnLink = true;
    s.rotatingBeep = false;
    s.repeaterDisabled = true;
    s.beaconOn = true;
    return QByteArray::fromStdString(configstring::build(s));
}

}  // namespace

const QByteArray FakeBoard::defaultConfig = builtDefaultConfig();
const QByteArray FakeBoard::greeting =
    QByteArrayLiteral("VELMORA 1 - Controladora RX TX LINK\r\nFirmware 1.0 pronto\r\n");

namespace {

constexpr int watchIntervalMs = 10;
constexpr int slowPieceBytes = 3;
constexpr int slowIntervalMs = 20;
constexpr int retryIntervalMs = 5;
const QByteArray resetCommand = QByteArrayLiteral("RESET");

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

FakeBoard::FakeBoard(QObject *parent) : QObject(parent), m_config(defaultConfig)
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_master < 0) {
        m_error = systemError("posix_openpt");
        return;
    }
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        m_error = systemError("grantpt/unlockpt");
        ::close(m_master);
        m_master = -1;
        return;
    }
    m_path = QString::fromLocal8Bit(::ptsname(m_master));
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);

    // Termios requests on the master act on the port the tool opens. Raw from the start:
    // a port that echoes would hand the greeting back to the board.
    termios t;
    if (::tcgetattr(m_master, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(m_master, TCSANOW, &t);
    }
    // The master reports a hang-up only once the port has been closed after an open; do that
    // once, so "hung up" means "the tool does not hold the port" from now on.
    const int slave = ::open(m_path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave >= 0)
        ::close(slave);

    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &FakeBoard::readInput);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &FakeBoard::streamMore);

    // Nothing signals the open itself, so the board looks for it.
    m_watch = new QTimer(this);
    m_watch->setInterval(watchIntervalMs);
    connect(m_watch, &QTimer::timeout, this, &FakeBoard::watchPeer);
    m_watch->start();

    m_pump = new QTimer(this);
    m_pump->setSingleShot(true);
    connect(m_pump, &QTimer::timeout, this, &FakeBoard::pump);

    m_announce = new QTimer(this);
    m_announce->setSingleShot(true);
    connect(m_announce, &QTimer::timeout, this, &FakeBoard::announce);
}

FakeBoard::~FakeBoard()
{
    if (m_closer.joinable())
        m_closer.join();
    if (m_master >= 0)
        ::close(m_master);
}

bool FakeBoard::isValid() const
{
    return m_master >= 0;
}
QString FakeBoard::errorString() const
{
    return m_error;
}
QString FakeBoard::devicePath() const
{
    return m_path;
}
bool FakeBoard::isPeerOpen() const
{
    return m_peerOpen;
}
QByteArray FakeBoard::config() const
{
    return m_config;
}
void FakeBoard::setConfig(const QByteArray &config)
{
    m_config = config;
}
QByteArray FakeBoard::received() const
{
    return m_received;
}

QByteArray FakeBoard::receivedWhileRestarting() const
{
    return m_whileRestarting;
}

void FakeBoard::clearReceived()
{
    m_received.clear();
    m_whileRestarting.clear();
    m_scanFrom = 0;
    m_adoptFrom = 0;
}

void FakeBoard::setAdopting(bool on)
{
    m_adopting = on;
    m_adoptFrom = m_received.size();
}

// The messages have no framing: a command is known by its letters, and 32 other bytes are a
// configuration.
void FakeBoard::adoptReceived()
{
    static const QByteArray beepCommand = QByteArrayLiteral("tocarbeep");
    constexpr qsizetype beepLength = 11;
    constexpr qsizetype configLength = 32;
    for (;;) {
        const QByteArray rest = m_received.mid(m_adoptFrom);
        if (rest.isEmpty())
            return;
        if (rest.startsWith(resetCommand)) {
            m_adoptFrom += resetCommand.size();
        } else if (rest.startsWith(beepCommand)) {
            if (rest.size() < beepLength)
                return;
            m_adoptFrom += beepLength;
        } else if (resetCommand.startsWith(rest) || beepCommand.startsWith(rest)) {
            return;  // the rest of a command may follow
        } else if (rest.size() >= configLength) {
            m_config = rest.left(configLength);
            m_adoptFrom += configLength;
        } else {
            return;
        }
    }
}

QByteArray FakeBoard::thirdLine() const
{
    QByteArray line = m_config;
    if (m_malformed)
        line.replace(10, 2, "XX");
    return line;
}

void FakeBoard::setSilent(bool on)
{
    m_silent = on;
}
void FakeBoard::setShortThirdLine(int bytes)
{
    m_shortThird = bytes;
}
void FakeBoard::setMalformed(bool on)
{
    m_malformed = on;
}
void FakeBoard::setAnnounceDelay(int ms)
{
    m_announceDelay = qMax(0, ms);
}

void FakeBoard::setSlow(bool on)
{
    m_slow = on;
    if (!m_out.isEmpty())
        m_pump->start(0);
}

void FakeBoard::setStalled(bool on)
{
    m_stalled = on;
    if (!on && m_lineStopped && m_master >= 0) {
        // XON, and the flow control the tool did not ask for is off again.
        (void)!::write(m_master, "\x11", 1);
        termios t;
        if (::tcgetattr(m_master, &t) == 0) {
            t.c_iflag &= ~tcflag_t(IXON);
            ::tcsetattr(m_master, TCSANOW, &t);
        }
    }
    if (!on)
        m_lineStopped = false;
    updateNotifier();
}

bool FakeBoard::stopLine()
{
    // Flow control on the tool's side of the line, and XOFF towards it: the terminal then
    // takes no byte more of the tool's.
    termios t;
    if (::tcgetattr(m_master, &t) != 0)
        return false;
    t.c_iflag |= IXON;
    if (::tcsetattr(m_master, TCSANOW, &t) != 0 || ::write(m_master, "\x13", 1) != 1)
        return false;
    m_lineStopped = true;
    return true;
}

void FakeBoard::setStreaming(qint64 bytes)
{
    m_streamLeft = bytes;
    m_streamed = 0;
    updateNotifier();
}

qint64 FakeBoard::streamed() const
{
    return m_streamed;
}

void FakeBoard::announce()
{
    QByteArray third = thirdLine() + "\r\n";
    if (m_shortThird >= 0 && m_shortThird < third.size()) {
        m_withheld = third.mid(m_shortThird);
        third.truncate(m_shortThird);
    } else {
        m_withheld.clear();
    }
    send(greeting + third);
}

void FakeBoard::sendRest()
{
    send(m_withheld);
    m_withheld.clear();
}

void FakeBoard::send(const QByteArray &bytes)
{
    if (m_master < 0 || bytes.isEmpty())
        return;
    m_out += bytes;
    // Straight to the line when nothing is queued before it, so that a test can put input in
    // front of the tool at an exact moment.
    if (!m_pump->isActive())
        pump();
}

bool FakeBoard::sendNow(const QByteArray &bytes)
{
    return m_master >= 0
        && ::write(m_master, bytes.constData(), size_t(bytes.size())) == bytes.size();
}

bool FakeBoard::fillUntilStalled()
{
    if (m_master < 0 || !m_peerOpen)
        return false;
    setStalled(true);
    const int slave = ::open(m_path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave < 0) {
        // The tool holds the port for itself, which only root may pass: the line is stopped
        // instead, as a device stops it with XOFF, and the tool's writes cannot proceed either.
        if (errno == EBUSY && stopLine())
            return true;
        m_error = systemError("open for filling");
        return false;
    }
    termios t;
    if (::tcgetattr(slave, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    // The kernel moves input from its staging buffers to the line discipline in the
    // background, which frees room again; and a short write may still fit where a long one
    // does not. Full means: not even one byte goes in, and nothing moved since last time.
    const QByteArray filler(4096, '\0');
    auto writeUntilRefused = [slave](const char *bytes, size_t size) {
        qint64 total = 0;
        for (int i = 0; i < 65536; ++i) {
            const ssize_t n = ::write(slave, bytes, size);
            if (n > 0)
                total += n;
            else if (n < 0 && errno != EINTR)
                return (errno == EAGAIN || errno == EWOULDBLOCK) ? total : qint64(-1);
        }
        return qint64(-1);
    };
    bool full = false;
    int queued = -1;
    for (int round = 0; round < 100 && !full; ++round) {
        const qint64 big = writeUntilRefused(filler.constData(), size_t(filler.size()));
        const qint64 small = writeUntilRefused(filler.constData(), 1);
        if (big < 0 || small < 0)
            break;
        int nowQueued = 0;
        ::ioctl(m_master, FIONREAD, &nowQueued);
        full = round > 0 && big + small == 0 && nowQueued == queued;
        queued = nowQueued;
        if (!full)
            ::poll(nullptr, 0, 20);
    }
    ::close(slave);
    return full;
}

void FakeBoard::hangUp()
{
    hangUpAfter(-1);
}

void FakeBoard::hangUpAfter(int ms)
{
    if (m_master < 0)
        return;
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    m_watch->stop();
    m_pump->stop();
    m_announce->stop();
    if (ms < 0) {
        ::close(m_master);
    } else {
        if (m_closer.joinable())
            m_closer.join();
        m_closer = std::thread([fd = m_master, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            ::close(fd);
        });
    }
    m_master = -1;
    m_peerOpen = false;
    m_out.clear();
}

void FakeBoard::watchPeer()
{
    if (m_master < 0)
        return;
    pollfd p{m_master, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0)
        return;
    const bool open = !(p.revents & POLLHUP);
    // What the tool wrote just before closing (or in an open too short to be seen) is still
    // there to read once it has gone.
    if (!open && !m_stalled && (p.revents & POLLIN)) {
        readInput();
        m_announce->stop();  // a RESET among them restarts a board with nobody to greet
    }
    if (open == m_peerOpen)
        return;
    m_peerOpen = open;
    updateNotifier();
    if (open) {
        emit peerOpened();
        if (!m_silent)
            scheduleAnnounce();
    } else {
        // What was still on its way is lost with the connection.
        m_out.clear();
        m_withheld.clear();
        m_announce->stop();
        emit peerClosed();
    }
}

void FakeBoard::updateNotifier()
{
    if (m_readNotifier)
        m_readNotifier->setEnabled(m_master >= 0 && m_peerOpen && !m_stalled);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(m_master >= 0 && m_peerOpen && m_streamLeft != 0);
}

void FakeBoard::streamMore()
{
    // Printable and without CR or LF: one line that never ends.
    static const QByteArray filler = QByteArray("ruido ").repeated(65536 / 6);
    while (m_master >= 0 && m_streamLeft != 0) {
        const qint64 want =
            m_streamLeft < 0 ? filler.size() : qMin<qint64>(filler.size(), m_streamLeft);
        const ssize_t n = ::write(m_master, filler.constData(), size_t(want));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // full for now (the notifier comes back), or the tool is gone
        m_streamed += n;
        if (m_streamLeft > 0)
            m_streamLeft -= n;
    }
    updateNotifier();
    pump();  // what waited behind the stream
}

void FakeBoard::readInput()
{
    QByteArray chunk;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            chunk.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EIO) {
            // The tool closed the port: stop listening before the notifier spins on it.
            m_readNotifier->setEnabled(false);
            QTimer::singleShot(0, this, &FakeBoard::watchPeer);
        }
        break;
    }
    if (chunk.isEmpty())
        return;
    m_received += chunk;
    if (m_announce->isActive())
        m_whileRestarting += chunk;
    if (m_adopting)
        adoptReceived();
    emit dataReceived(chunk);
    for (qsizetype at; (at = m_received.indexOf(resetCommand, m_scanFrom)) >= 0;) {
        m_scanFrom = at + resetCommand.size();
        if (!m_silent)
            scheduleAnnounce();
    }
}

void FakeBoard::scheduleAnnounce()
{
    m_announce->start(m_announceDelay);
}

void FakeBoard::pump()
{
    if (m_master < 0 || m_out.isEmpty() || m_streamLeft != 0)
        return;
    if (!m_peerOpen) {
        // Nobody listens yet; the tool discards old input when it opens anyway.
        m_pump->start(watchIntervalMs);
        return;
    }
    const qsizetype want = m_slow ? qMin<qsizetype>(slowPieceBytes, m_out.size()) : m_out.size();
    const ssize_t n = ::write(m_master, m_out.constData(), size_t(want));
    if (n > 0)
        m_out.remove(0, n);
    if (!m_out.isEmpty())
        m_pump->start(m_slow ? slowIntervalMs : retryIntervalMs);
}
