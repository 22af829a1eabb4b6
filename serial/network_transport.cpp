#include "serial/network_transport.h"

#include "serial/line_time.h"
#include "serial/tcp_watch.h"
#include "serial/telnet_codec.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

// Bytes read from the connection at a time.
constexpr qint64 kReadChunk = 4096;
// Closing waits this long for what is still going out, and as long again for the server to
// close after our end.
constexpr int kCloseDrainMs = 500;
// A server in front of a serial line (ser2net among them) flushes the line when the
// connection ends, throwing away what it has not yet sent to the board. So the end waits
// until the last message has had its time on the line, and this much more for the server to
// pass it on.
constexpr int kLineSettleMs = 250;

QString causeOf(QAbstractSocket::SocketError error, const QString &said)
{
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("endereço não encontrado");
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("conexão recusada");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("rede inalcançável (%1)").arg(said);
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("sem resposta do servidor");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("conexão não permitida (%1)").arg(said);
    default:
        return said;
    }
}

// How often the kernel's count of unacknowledged bytes is looked at while a message waits for
// the server's acknowledgement.
constexpr int kAckPollMs = 10;
// Where the system cannot tell what the server has acknowledged (a Windows older than 10 1703,
// Wine), a message counts as sent this long after the system has taken its last byte, plus two
// round trips as the connect measured them, at most kUnconfirmedMaxMs: a healthy path's
// acknowledgement comes within a round trip and the receiver's delayed-ACK timer (RFC 1122:
// under 0.5 s). A dead path is not noticed by it; the keep-alive and TCP_MAXRT are what notice
// that, and --verbose says that sends go unconfirmed.
constexpr int kUnconfirmedWaitMs = 500;
constexpr int kUnconfirmedMaxMs = 2000;

// How long the server's first word is waited for before anything is sent (judgeFirstWord).
constexpr int kFirstWordMs = 500;
// How often a name look-up under way is looked at.
constexpr int kLookupPollMs = 20;

}  // namespace

// A name looked up on a thread of its own, which nobody waits for: the resolver may take
// longer than the connect's limit (a name server that never answers keeps it 10 s and more),
// and neither the connection's failure nor the program's end waits for it. The thread keeps
// this alive until it is done; the transport only looks at it.
struct NameLookup {
    std::mutex mutex;
    bool done = false;
    std::vector<QHostAddress> addresses;

    static std::shared_ptr<NameLookup> start(const QString &host)
    {
        auto lookup = std::make_shared<NameLookup>();
        std::thread([lookup, name = host.toStdString()] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo *found = nullptr;
            std::vector<QHostAddress> addresses;
            if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0) {
                for (const addrinfo *at = found; at; at = at->ai_next) {
                    const QHostAddress address(at->ai_addr);
                    if (!address.isNull())
                        addresses.push_back(address);
                }
                ::freeaddrinfo(found);
            }
            const std::lock_guard<std::mutex> hold(lookup->mutex);
            lookup->addresses = std::move(addresses);
            lookup->done = true;
        }).detach();
        return lookup;
    }
};

namespace {

QString fromBytes(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

// Ends one connection without holding the thread, in three steps, each with its deadline:
//   Draining  what Qt still holds goes out; what cannot within kCloseDrainMs resets the
//             connection instead
//   Settling  the last message has its time on the board's line (kLineSettleMs after it)
//   Ending    our side is shut for writing, and what the server sends is read and dropped
//             until it closes, or for kCloseDrainMs
// Closing a connection while bytes from the server wait unread resets it, and a reset makes the
// server throw away what it has received but not yet read: the last message, on a slow server.
// Hence the shut for writing first (the server sees the end after our last byte), and the
// reading until the server closes.
class SocketCloser : public QObject {
public:
    SocketCloser(QTcpSocket *socket, QDeadlineTimer lineFree, qint64 goingOutBytes, qint64 handed,
                 std::function<void(bool)> sent, std::function<void(SocketCloser *)> done,
                 QObject *parent)
        : QObject(parent),
          m_socket(socket),
          m_lineFree(lineFree),
          m_goingOutBytes(goingOutBytes),
          m_handed(handed),
          m_sent(std::move(sent)),
          m_done(std::move(done))
    {
        m_socket->setParent(this);
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
    }

    // Goes on from the event loop, driven by the connection's own news and the deadlines.
    void start()
    {
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { advance(); });
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64 written) {
            m_handed += written;
            advance();
        });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { advance(); });
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { advance(); });
        connect(&m_timer, &QTimer::timeout, this, [this] { advance(); });
        m_socket->flush();
        enter(Step::Draining, QDeadlineTimer(kCloseDrainMs));
        advance();
    }

    // Ends it here and now, waiting on the connection, within the same deadlines: for the
    // program's end, where no event loop will run again.
    void finishNow()
    {
        m_socket->disconnect(this);
        m_timer.stop();
        m_done = nullptr;
        while (m_step != Step::Done) {
            const int left = int(qMax<qint64>(0, m_deadline.remainingTime()));
            if (m_step == Step::Draining && m_socket->bytesToWrite() > 0)
                m_socket->waitForBytesWritten(left);
            else if (m_socket->state() == QAbstractSocket::ConnectedState)
                m_socket->waitForReadyRead(left);
            advance();
        }
    }

private:
    enum class Step { Draining, Settling, Ending, Done };

    void enter(Step step, QDeadlineTimer deadline)
    {
        m_step = step;
        m_deadline = deadline;
        rearm();
    }

    // A timer may fire a little early: the step is looked at again when its deadline is over.
    void rearm() { m_timer.start(int(qMax<qint64>(0, m_deadline.remainingTime()))); }

    void advance()
    {
        if (m_step == Step::Done)
            return;
        m_socket->readAll();  // dropped: the board's words after the close are nobody's
        const bool connected = m_socket->state() == QAbstractSocket::ConnectedState;
        if (m_step == Step::Draining) {
            if (connected && m_socket->bytesToWrite() > 0 && !m_deadline.hasExpired())
                return rearm();
            const bool drained = connected && m_socket->bytesToWrite() == 0;
            if (auto sent = std::exchange(m_sent, nullptr))
                sent(drained);
            if (!drained)
                return end();
            // A message that left only now has its whole time on the line from now.
            enter(Step::Settling,
                  m_goingOutBytes > 0 ? QDeadlineTimer(lineTimeMs(m_goingOutBytes) + kLineSettleMs)
                                      : m_lineFree);
        }
        if (m_step == Step::Settling) {
            if (connected && !m_deadline.hasExpired())
                return rearm();
            if (!connected)
                return end();
#ifdef Q_OS_WIN
            ::shutdown(SOCKET(m_socket->socketDescriptor()), SD_SEND);
#else
            ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
#endif
            enter(Step::Ending, QDeadlineTimer(kCloseDrainMs));
        }
        if (connected && !m_deadline.hasExpired())
            return rearm();
        end();
    }

    void end()
    {
        m_step = Step::Done;
        m_timer.stop();
        m_socket->disconnect(this);
        if (m_socket->bytesToWrite() > 0
            || tcpwatch::unacknowledged(m_socket->socketDescriptor(), m_handed).bytes > 0)
            tcpwatch::resetOnClose(m_socket->socketDescriptor());
        m_socket->abort();
        if (auto sent = std::exchange(m_sent, nullptr))
            sent(false);
        if (auto done = std::exchange(m_done, nullptr))
            done(this);
    }

    QTcpSocket *m_socket;
    QDeadlineTimer m_lineFree;
    qint64 m_goingOutBytes;
    qint64 m_handed;  // bytes handed to the system over the connection's life
    std::function<void(bool)> m_sent;
    std::function<void(SocketCloser *)> m_done;
    Step m_step = Step::Draining;
    QDeadlineTimer m_deadline;
    QTimer m_timer;
};

NetworkTransport::NetworkTransport(QObject *parent) : LinkTransport(parent)
{
    m_connectDeadline.setSingleShot(true);
    m_negotiationWait.setSingleShot(true);
    connect(&m_connectDeadline, &QTimer::timeout, this, [this] {
        if (!m_socket || m_connected)
            return;
        const int seconds = (m_connectTimeoutMs + 999) / 1000;
        // A look-up still under way: no server was contacted.
        if (m_lookup)
            emit openFailed(m_text
                            + QStringLiteral(": o nome %1 não foi resolvido a tempo (%2 s)")
                                  .arg(m_address.host)
                                  .arg(seconds));
        else
            emit openFailed(m_text
                            + QStringLiteral(": sem resposta do servidor em %1 s").arg(seconds));
    });
    m_firstWord.setSingleShot(true);
    m_firstWord.setInterval(kFirstWordMs);
    connect(&m_firstWord, &QTimer::timeout, this, [this] { judgeFirstWord(true); });
    m_lookupPoll.setInterval(kLookupPollMs);
    connect(&m_lookupPoll, &QTimer::timeout, this, [this] { lookupProgress(); });
    connect(&m_negotiationWait, &QTimer::timeout, this, [this] {
        if (linkOpen())
            negotiationSettled(true);
    });
    m_dtrLow.setSingleShot(true);
    connect(&m_dtrLow, &QTimer::timeout, this, [this] {
        if (m_telnet && m_socket && m_telnet->setDtr(true))
            sendNegotiation();
    });
    m_ackPoll.setInterval(kAckPollMs);
    connect(&m_ackPoll, &QTimer::timeout, this, [this] { onSocketBytesWritten(); });
}

NetworkTransport::~NetworkTransport()
{
    if (m_socket)
        close(false, {});
    std::vector<SocketCloser *> closers;
    closers.swap(m_closers);
    for (SocketCloser *closer : closers) {
        closer->finishNow();
        delete closer;
    }
}

LinkTransport::Opening NetworkTransport::open(const QString &device, int connectTimeoutMs)
{
    const PortAddress address = parsePortAddress(device);
    if (!address.ok() || !address.isNetwork())
        return {Opening::Failed, "bad network address", address.refusal};
    if (m_socket)
        close(false, {});
    m_address = address;
    m_text = portAddressText(address);
    m_connectTimeoutMs = connectTimeoutMs;
    m_goingOutBytes = 0;
    m_handed = 0;
    m_unconfirmedSaid = false;
    m_lastSentAt.invalidate();

    m_socket = new QTcpSocket(this);
    // Qt stops reading from the connection beyond this; the server then waits.
    m_socket->setReadBufferSize(kPendingLimit);
    connect(m_socket, &QTcpSocket::connected, this, [this] { onConnected(); });
    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        if (m_judging)
            judgeFirstWord(false);
        else if (m_connected)
            emit readyRead();
    });
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64 written) {
        m_handed += written;
        onSocketBytesWritten();
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { onError(); });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        if (m_judging)
            judgeFirstWord(true);
        if (m_socket && m_connected && !m_judging)
            emit lost();
    });
    m_connectDeadline.start(connectTimeoutMs);
    // A server that serves one client at a time would refuse us while it still ends our last
    // connection; the time limit runs meanwhile.
    m_waitingForClose = !m_closers.empty();
    if (!m_waitingForClose)
        connectNow();
    return {Opening::Pending, {}, {}};
}

void NetworkTransport::connectNow()
{
    m_waitingForClose = false;
    // The name look-up runs on a thread of its own and the connection is non-blocking: the
    // window goes on meanwhile.
    const QHostAddress literal(m_address.host);
    if (!literal.isNull()) {
        m_connectClock.start();
        m_socket->connectToHost(literal, m_address.port);
        return;
    }
    m_lookup = NameLookup::start(m_address.host);
    m_lookupPoll.start();
}

void NetworkTransport::lookupProgress()
{
    if (!m_lookup || !m_socket) {
        m_lookupPoll.stop();
        return;
    }
    std::vector<QHostAddress> addresses;
    {
        const std::lock_guard<std::mutex> hold(m_lookup->mutex);
        if (!m_lookup->done)
            return;
        addresses = m_lookup->addresses;
    }
    m_lookupPoll.stop();
    m_lookup.reset();
    if (addresses.empty()) {
        emit openFailed(m_text + QStringLiteral(": endereço não encontrado"));
        return;
    }
    m_connectClock.start();
    m_socket->connectToHost(addresses.front(), m_address.port);
}

void NetworkTransport::onConnected()
{
    if (m_connected || !m_socket)
        return;
    m_connectDeadline.stop();
    m_connectRoundTripMs = m_connectClock.isValid() ? m_connectClock.elapsed() : 0;
    m_connected = true;
    // Commands are a few bytes each and nothing waits to join them.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QString watch = tcpwatch::watchThePath(m_socket->socketDescriptor(), m_deadPathMs);
    if (!watch.isEmpty())
        tell(watch);
    // Nothing goes out before the server's first word has been heard or waited for: a
    // RFC 2217 client's negotiation sent to a raw server would reach the board as data.
    m_judging = true;
    m_firstWord.start();
    judgeFirstWord(false);
}

// The server's first bytes tell its kind. A RFC 2217 server (ser2net, pyserial's) begins
// with Telnet's negotiation; a raw one passes the board's bytes, or says nothing. So behind a
// rfc2217:// address, data before any Telnet command is a raw server, and behind a tcp://
// address, a Telnet command first (IAC and a verb) is a RFC 2217 server: the address's kind
// is wrong, and the user is told which form to use. A server silent for kFirstWordMs is taken
// as the address says (a RFC 2217 server may wait for its client; a raw bridge may keep a
// silent board's line).
void NetworkTransport::judgeFirstWord(bool final)
{
    if (!m_judging || !m_socket)
        return;
    const QByteArray first = m_socket->peek(2);
    const bool telnetFirst = !first.isEmpty() && quint8(first.at(0)) == telnet::IAC;
    const QString other =
        QStringLiteral("%1:%2").arg(m_address.host.contains(QLatin1Char(':'))
                                        ? QLatin1Char('[') + m_address.host + QLatin1Char(']')
                                        : m_address.host,
                                    QString::number(m_address.port));
    if (m_address.kind == PortAddress::Kind::Rfc2217) {
        if (first.isEmpty() && !final)
            return;
        if (!first.isEmpty() && !telnetFirst) {
            m_judging = false;
            m_firstWord.stop();
            emit openFailed(m_text
                            + QStringLiteral(": o servidor não fala RFC 2217 (Telnet), é uma "
                                             "porta TCP simples: use tcp://%1")
                                  .arg(other));
            return;
        }
    } else {
        if ((first.isEmpty() || (telnetFirst && first.size() < 2)) && !final)
            return;
        const auto verb = first.size() == 2 ? quint8(first.at(1)) : 0;
        if (telnetFirst && verb >= telnet::SB && verb <= telnet::DONT) {
            m_judging = false;
            m_firstWord.stop();
            emit openFailed(m_text
                            + QStringLiteral(": o servidor fala Telnet (RFC 2217): use "
                                             "rfc2217://%1")
                                  .arg(other));
            return;
        }
    }
    m_judging = false;
    m_firstWord.stop();
    if (m_address.kind == PortAddress::Kind::Rfc2217) {
        m_telnet = std::make_unique<telnet::Rfc2217Client>();
        m_telnet->setModemLines(m_dtrHigh, m_rtsHigh);
        sendNegotiation();
        m_negotiationWait.start(kNegotiationWaitMs);
    }
    // Nothing is thrown away here: the server opens the board's line when the connection
    // arrives (or when DTR rises), so everything it sends from now on is the board's answer.
    emit opened();
}

void NetworkTransport::onError()
{
    if (!m_socket)
        return;
    if (!m_connected) {
        emit openFailed(m_text + QStringLiteral(": ")
                        + causeOf(m_socket->error(), m_socket->errorString()));
        return;
    }
    if (m_judging)
        judgeFirstWord(true);
    if (m_socket && !m_judging)
        emit lost();
}

void NetworkTransport::sendNegotiation()
{
    if (!m_telnet || !m_socket)
        return;
    const std::string out = m_telnet->takeOutgoing();
    if (!out.empty())
        m_socket->write(out.data(), qint64(out.size()));
    for (const std::string &note : m_telnet->takeNotes())
        tell(fromBytes(note));
}

void NetworkTransport::tell(const QString &text)
{
    emit notice(m_text + QStringLiteral(": ") + text);
}

// What the server made of the option and the settings, said once: when the wait is over, or at
// the close of a connection shorter than the wait.
void NetworkTransport::negotiationSettled(bool waitedFully)
{
    m_negotiationWait.stop();
    if (!m_telnet || !m_socket)
        return;
    const QString within =
        waitedFully ? QStringLiteral(" em %1 s").arg(kNegotiationWaitMs / 1000) : QString();
    if (m_telnet->optionRefused())
        return;  // already said
    if (!m_telnet->optionAccepted()) {
        tell(QStringLiteral("o servidor não respondeu à opção COM-PORT (RFC 2217)%1; a linha "
                            "fica como o servidor a configurou")
                 .arg(within));
        return;
    }
    QStringList missing;
    for (const auto setting : m_telnet->unconfirmed())
        missing << QString::fromUtf8(m_telnet->askedName(setting));
    if (missing.isEmpty())
        tell(QStringLiteral("linha configurada: 9600 baud, 8N1, sem controle de fluxo, %1, %2")
                 .arg(QString::fromUtf8(m_telnet->askedName(telnet::Rfc2217Client::Dtr)),
                      QString::fromUtf8(m_telnet->askedName(telnet::Rfc2217Client::Rts))));
    else
        tell(QStringLiteral("o servidor não confirmou%1: %2 (seguindo assim mesmo)")
                 .arg(within, missing.join(QStringLiteral(", "))));
}

// Takes from the connection what fits under the limit; Telnet commands are answered here.
void NetworkTransport::pump()
{
    if (!m_socket)
        return;
    while (m_pending.size() < kPendingLimit && m_socket->bytesAvailable() > 0) {
        const QByteArray chunk =
            m_socket->read(qMin<qint64>(kReadChunk, kPendingLimit - m_pending.size()));
        if (chunk.isEmpty())
            break;
        if (!m_telnet) {
            m_pending += chunk;
            continue;
        }
        std::string data;
        m_telnet->receive(std::string_view(chunk.constData(), size_t(chunk.size())), data);
        m_pending.append(data.data(), qsizetype(data.size()));
        if (linkOpen())
            sendNegotiation();
    }
}

bool NetworkTransport::inputWaiting()
{
    pump();
    return !m_pending.isEmpty();
}

QByteArray NetworkTransport::read()
{
    pump();
    return std::exchange(m_pending, QByteArray());
}

bool NetworkTransport::write(const QByteArray &data)
{
    if (!m_socket || !m_connected)
        return false;
    std::string out(data.constData(), size_t(data.size()));
    if (m_telnet)
        out = m_telnet->encode(out);
    m_goingOutBytes = data.size();
    m_unconfirmedUntil.reset();
    if (m_socket->write(out.data(), qint64(out.size())) != qint64(out.size()))
        return false;
    if (m_socket->bytesToWrite() == 0)
        onSocketBytesWritten();
    return true;
}

// What Qt still holds and what the kernel holds unacknowledged: a message has gone out only
// once the server has acknowledged its every byte. Where the system cannot tell, a message
// counts as going out until its wait is over (onSocketBytesWritten).
qint64 NetworkTransport::bytesToWrite() const
{
    if (!m_socket)
        return 0;
    const tcpwatch::Unacknowledged left =
        tcpwatch::unacknowledged(m_socket->socketDescriptor(), m_handed);
    if (!left.known)
        return m_socket->bytesToWrite() + (m_goingOutBytes > 0 ? 1 : 0);
    return m_socket->bytesToWrite() + left.bytes;
}

void NetworkTransport::onSocketBytesWritten()
{
    if (!m_socket)
        return;
    if (m_socket->bytesToWrite() == 0 && m_goingOutBytes > 0) {
        // The kernel has it all; the server's acknowledgement brings no news of its own, so it
        // is looked for until it has come (the link's write time-out bounds the wait).
        const tcpwatch::Unacknowledged left =
            tcpwatch::unacknowledged(m_socket->socketDescriptor(), m_handed);
        if (!left.known && !unconfirmedWaitOver(left.error)) {
            if (!m_ackPoll.isActive())
                m_ackPoll.start();
            return;
        }
        if (left.known && left.bytes > 0) {
            if (!m_ackPoll.isActive())
                m_ackPoll.start();
            return;
        }
        m_ackPoll.stop();
        m_unconfirmedUntil.reset();
        m_lastSentAt.start();
        m_lastSentBytes = std::exchange(m_goingOutBytes, 0);
    }
    emit bytesWritten();
}

// The system cannot tell what the server has acknowledged: the message's wait starts when the
// system has taken its last byte, and the user hears of it once a connection (--verbose).
bool NetworkTransport::unconfirmedWaitOver(int error)
{
    if (!m_unconfirmedUntil) {
        const qint64 waitMs =
            qMin<qint64>(kUnconfirmedMaxMs, kUnconfirmedWaitMs + 2 * m_connectRoundTripMs);
        m_unconfirmedUntil = QDeadlineTimer(waitMs, Qt::PreciseTimer);
        if (!std::exchange(m_unconfirmedSaid, true))
            tell(QStringLiteral("o sistema não diz o que o servidor confirmou (SIO_TCP_INFO, "
                                "erro %1): cada mensagem conta como enviada %2 ms depois de "
                                "entregue ao sistema, sem confirmação do servidor")
                     .arg(error)
                     .arg(waitMs));
    }
    return m_unconfirmedUntil->hasExpired();
}

// DTR stays low this long: a board's reset circuit on DTR needs a moment to see it.
constexpr int kDtrLowMs = 100;

bool NetworkTransport::pulseDtr()
{
    // A DTR the operator keeps low is not moved.
    if (!m_telnet || !m_socket || !m_connected || !m_dtrHigh || !m_telnet->setDtr(false))
        return false;
    sendNegotiation();
    m_dtrLow.start(kDtrLowMs);
    return true;
}

void NetworkTransport::close(bool flush, std::function<void(bool)> sent)
{
    if (flush && m_negotiationWait.isActive())
        negotiationSettled(false);
    m_connectDeadline.stop();
    m_negotiationWait.stop();
    m_ackPoll.stop();
    m_dtrLow.stop();
    m_lookupPoll.stop();
    m_lookup.reset();  // its thread ends on its own
    m_firstWord.stop();
    m_judging = false;
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    const bool connected = m_connected;
    m_connected = false;
    m_waitingForClose = false;
    m_telnet.reset();
    m_pending.clear();
    if (!socket) {
        if (sent)
            sent(false);
        return;
    }
    socket->disconnect(this);
    if (!flush || !connected || socket->state() != QAbstractSocket::ConnectedState) {
        if (socket->bytesToWrite() > 0
            || tcpwatch::unacknowledged(socket->socketDescriptor(), m_handed).bytes > 0)
            tcpwatch::resetOnClose(socket->socketDescriptor());
        socket->abort();
        socket->deleteLater();
        if (sent)
            sent(false);
        return;
    }
    QDeadlineTimer lineFree(0);
    if (m_lastSentAt.isValid())
        lineFree = QDeadlineTimer(
            qMax<qint64>(0, lineTimeMs(m_lastSentBytes) + kLineSettleMs - m_lastSentAt.elapsed()));
    auto *closer = new SocketCloser(
        socket, lineFree, std::exchange(m_goingOutBytes, 0), m_handed, std::move(sent),
        [this](SocketCloser *done) { closerDone(done); }, this);
    m_closers.push_back(closer);
    closer->start();
}

void NetworkTransport::closerDone(SocketCloser *closer)
{
    m_closers.erase(std::remove(m_closers.begin(), m_closers.end(), closer), m_closers.end());
    closer->deleteLater();
    if (m_closers.empty() && m_socket && m_waitingForClose)
        connectNow();
}
