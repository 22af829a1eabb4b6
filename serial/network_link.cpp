#include "serial/network_link.h"

#include "serial/lazserial.h"
#include "serial/line_time.h"
#include "serial/telnet_codec.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpSocket>
#include <string>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace {

// Bytes read from the connection at a time.
constexpr qint64 kReadChunk = 4096;
// Closing waits this long for what is still going out.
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

QString fromBytes(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

NetworkLink::NetworkLink(TLazSerial *owner) : QObject(owner), q(owner)
{
    m_connectDeadline.setSingleShot(true);
    m_negotiationWait.setSingleShot(true);
    m_writeDeadline.setSingleShot(true);
    connect(&m_connectDeadline, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("sem resposta do servidor em %1 s")
                 .arg((q->connectTimeoutMs + 999) / 1000));
    });
    connect(&m_negotiationWait, &QTimer::timeout, this, [this] { negotiationSettled(true); });
    // The rest of the connection cannot be taken back: a message that does not go out in time
    // ends it, so that nothing of it reaches the board in the middle of a later one.
    connect(&m_writeDeadline, &QTimer::timeout, this, [this] {
        finishWrite(false);
        markLost();
    });
}

NetworkLink::~NetworkLink()
{
    if (m_socket)
        m_socket->abort();
}

void NetworkLink::open(const PortAddress &address)
{
    if (m_state != State::Closed)
        return;
    ++m_generation;
    m_address = address;
    m_text = portAddressText(address);
    m_pending.clear();
    m_telnet.reset();
    m_state = State::Connecting;

    m_socket = new QTcpSocket(this);
    // Qt stops reading from the connection beyond this; the server then waits.
    m_socket->setReadBufferSize(kPendingLimit);
    connect(m_socket, &QTcpSocket::connected, this, [this] { onConnected(); });
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] { onBytesWritten(); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { onError(); });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        if (m_state == State::Open)
            markLost();
    });
    m_connectDeadline.start(q->connectTimeoutMs);
    // The name look-up runs on Qt's own thread and the connection is non-blocking: the window
    // goes on meanwhile.
    m_socket->connectToHost(address.host, address.port);
}

void NetworkLink::onConnected()
{
    if (m_state != State::Connecting)
        return;
    m_connectDeadline.stop();
    m_state = State::Open;
    // Commands are a few bytes each and nothing waits to join them.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    if (m_address.kind == PortAddress::Kind::Rfc2217) {
        m_telnet = std::make_unique<telnet::Rfc2217Client>();
        sendNegotiation();
        m_negotiationWait.start(kNegotiationWaitMs);
    }
    // Nothing is thrown away here: the server opens the board's line when the connection
    // arrives (or when DTR rises), so everything it sends from now on is the board's answer.
    QPointer<TLazSerial> alive(q);
    emit q->OnStatus(q, HR_Connect, m_text);
    if (!alive || m_state != State::Open)
        return;
    emit q->Opened(q);
    if (!alive || m_state != State::Open)
        return;
    startWrite();
    if (m_socket->bytesAvailable() > 0)
        queueRecheck();
}

void NetworkLink::onError()
{
    if (!m_socket)
        return;
    const auto error = m_socket->error();
    if (m_state == State::Connecting) {
        fail(causeOf(error, m_socket->errorString()));
        return;
    }
    if (m_state == State::Open)
        markLost();
}

void NetworkLink::fail(const QString &cause)
{
    if (m_state != State::Connecting)
        return;
    shutDown();
    const QString text = m_text + QStringLiteral(": ") + cause;
    QPointer<TLazSerial> alive(q);
    const quint64 generation = m_generation;
    // Told from the event loop: whoever hears it may open a box.
    QMetaObject::invokeMethod(
        this,
        [this, alive, text, generation] {
            if (alive && generation == m_generation)
                emit q->OpenFailed(q, text);
        },
        Qt::QueuedConnection);
}

void NetworkLink::sendNegotiation()
{
    if (!m_telnet || !m_socket)
        return;
    const std::string out = m_telnet->takeOutgoing();
    if (!out.empty())
        m_socket->write(out.data(), qint64(out.size()));
    for (const std::string &note : m_telnet->takeNotes())
        notice(fromBytes(note));
}

void NetworkLink::notice(const QString &text)
{
    emit q->Notice(q, m_text + QStringLiteral(": ") + text);
}

// What the server made of the option and the settings, said once: when the wait is over, or at
// the close of a connection shorter than the wait.
void NetworkLink::negotiationSettled(bool waitedFully)
{
    m_negotiationWait.stop();
    if (!m_telnet || m_state != State::Open)
        return;
    const QString within =
        waitedFully ? QStringLiteral(" em %1 s").arg(kNegotiationWaitMs / 1000) : QString();
    if (m_telnet->optionRefused())
        return;  // already said
    if (!m_telnet->optionAccepted()) {
        notice(QStringLiteral("o servidor não respondeu à opção COM-PORT (RFC 2217)%1; a linha "
                              "fica como o servidor a configurou")
                   .arg(within));
        return;
    }
    QStringList missing;
    for (const auto setting : m_telnet->unconfirmed())
        missing << QString::fromUtf8(telnet::Rfc2217Client::settingName(setting));
    if (missing.isEmpty())
        notice(QStringLiteral("linha configurada: 9600 baud, 8N1, sem controle de fluxo, DTR e "
                              "RTS ligados"));
    else
        notice(QStringLiteral("o servidor não confirmou%1: %2 (seguindo assim mesmo)")
                   .arg(within, missing.join(QStringLiteral(", "))));
}

void NetworkLink::onReadyRead()
{
    if (m_state != State::Open)
        return;
    pump();
    if (!m_pending.isEmpty())
        deliver();
}

// Takes from the connection what fits under the limit; Telnet commands are answered here.
void NetworkLink::pump()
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
        if (m_state == State::Open)
            sendNegotiation();
    }
}

void NetworkLink::deliver()
{
    QPointer<TLazSerial> alive(q);
    emit q->OnStatus(q, HR_CanRead, QString());
    if (!alive)
        return;
    emit q->OnRxData(q);
    if (!alive)
        return;
    if (m_state == State::Open
        && (!m_pending.isEmpty() || (m_socket && m_socket->bytesAvailable() > 0)))
        queueRecheck();
}

void NetworkLink::queueRecheck()
{
    if (m_recheckQueued)
        return;
    m_recheckQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_recheckQueued = false;
            if (m_state == State::Open
                && (!m_pending.isEmpty() || (m_socket && m_socket->bytesAvailable() > 0)))
                onReadyRead();
        },
        Qt::QueuedConnection);
}

QByteArray NetworkLink::readPending()
{
    if (m_state == State::Open || m_state == State::Lost)
        pump();
    QByteArray data;
    data.swap(m_pending);
    if (!data.isEmpty())
        emit q->OnStatus(q, HR_ReadCount, QString::number(data.size()));
    return data;
}

void NetworkLink::markLost()
{
    if (m_state != State::Open)
        return;
    m_state = State::Lost;
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation == m_generation)
                finishLoss();
        },
        Qt::QueuedConnection);
}

void NetworkLink::finishLoss()
{
    if (m_state != State::Lost)
        return;
    // What arrived before the connection dropped reaches the handler before the loss.
    pump();
    if (!m_pending.isEmpty()) {
        QPointer<TLazSerial> alive(q);
        deliver();
        if (!alive || m_state != State::Lost)
            return;
    }
    shutDown();
    emit q->DeviceLost(q);
}

void NetworkLink::close()
{
    if (m_state == State::Closed)
        return;
    QPointer<TLazSerial> alive(q);
    if (m_negotiationWait.isActive()) {
        negotiationSettled(false);
        if (!alive || m_state == State::Closed)
            return;
    }
    if (m_state != State::Connecting) {
        emit q->OnStatus(q, HR_SerialClose, m_text);
        if (!alive || m_state == State::Closed)
            return;
    }
    // The message going out is given a moment; the server closes the board's line after it.
    bool sent = false;
    if (m_state == State::Open && m_socket) {
        m_socket->flush();
        if (m_socket->bytesToWrite() > 0)
            m_socket->waitForBytesWritten(kCloseDrainMs);
        sent = m_socket->bytesToWrite() == 0;
    }
    if (m_writeDeadline.isActive())
        finishWrite(sent);
    shutDown(sent);
}

// Closing a connection while bytes from the server wait unread resets it, and a reset makes the
// server throw away what it has received but not yet read: the last message, on a slow server.
// So our side is shut for writing first (the server sees the end after our last byte), and
// what the server sends until it closes, or for a moment, is read and dropped.
void NetworkLink::closeGracefully(QTcpSocket &socket, int lineTimeLeftMs)
{
    // Until the last message has had its time on the board's line, the connection stays up.
    dropUntil(socket, QDeadlineTimer(lineTimeLeftMs));
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(socket.socketDescriptor()), SD_SEND);
#else
    ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
#endif
    dropUntil(socket, QDeadlineTimer(kCloseDrainMs));
}

// Reads and drops what the server sends until the deadline, or until it closes.
void NetworkLink::dropUntil(QTcpSocket &socket, const QDeadlineTimer &deadline)
{
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        socket.readAll();
    }
}

int NetworkLink::lineTimeLeftMs() const
{
    if (!m_lastSentAt.isValid())
        return 0;
    const qint64 onLine = lineTimeMs(m_lastSentBytes) + kLineSettleMs;
    return int(qBound<qint64>(0, onLine - m_lastSentAt.elapsed(), onLine));
}

void NetworkLink::shutDown(bool gracefully)
{
    ++m_generation;
    m_state = State::Closed;
    m_connectDeadline.stop();
    m_negotiationWait.stop();
    if (m_socket) {
        QTcpSocket *socket = m_socket;
        m_socket = nullptr;
        socket->disconnect(this);
        if (gracefully && socket->state() == QAbstractSocket::ConnectedState)
            closeGracefully(*socket, lineTimeLeftMs());
        else if (socket->state() == QAbstractSocket::ConnectedState)
            socket->disconnectFromHost();
        socket->abort();
        socket->deleteLater();
    }
    m_telnet.reset();
    m_lastSentAt.invalidate();
    while (!m_writes.empty())
        finishWrite(false);
}

void NetworkLink::write(const QByteArray &data, std::function<void(bool)> done)
{
    m_writes.push_back({data, std::move(done)});
    startWrite();
}

void NetworkLink::startWrite()
{
    if (m_writes.empty() || m_writeDeadline.isActive())
        return;
    if (m_state == State::Connecting)
        return;  // goes out once connected
    if (m_state != State::Open || !m_socket) {
        finishWrite(false);
        return;
    }
    const QByteArray &data = m_writes.front().data;
    if (data.isEmpty()) {
        finishWrite(true);
        return;
    }
    std::string out(data.constData(), size_t(data.size()));
    if (m_telnet)
        out = m_telnet->encode(out);
    m_writeDeadline.start(q->writeTimeoutMs);
    if (m_socket->write(out.data(), qint64(out.size())) != qint64(out.size())) {
        finishWrite(false);
        markLost();
        return;
    }
    if (m_socket->bytesToWrite() == 0)
        QMetaObject::invokeMethod(
            this, [this] { onBytesWritten(); }, Qt::QueuedConnection);
}

void NetworkLink::onBytesWritten()
{
    if (m_state == State::Open && m_writeDeadline.isActive() && m_socket
        && m_socket->bytesToWrite() == 0)
        finishWrite(true);
}

void NetworkLink::finishWrite(bool sent)
{
    if (m_writes.empty())
        return;
    m_writeDeadline.stop();
    PendingWrite finished = std::move(m_writes.front());
    m_writes.pop_front();
    const qint64 count = sent ? finished.data.size() : 0;
    if (sent) {
        m_lastSentAt.start();
        m_lastSentBytes = count;
    }
    QPointer<TLazSerial> alive(q);
    QMetaObject::invokeMethod(
        q,
        [this, alive, done = std::move(finished.done), sent, count] {
            if (alive && m_state == State::Open)
                emit q->OnStatus(q, HR_WriteCount, QString::number(count));
            if (done)
                done(sent);
        },
        Qt::QueuedConnection);
    startWrite();
}

// TLazSerial's door to the network: a Device that names a network port opens here.
bool TLazSerial::openNetworkPort()
{
    if (m_network && m_network->active())
        return true;  // nothing to do while active
    const PortAddress address = parsePortAddress(Device);
    if (!address.ok())
        throw SerialOpenError("bad network address", address.refusal);
    if (!address.isNetwork())
        return false;
    if (!m_network)
        m_network = new NetworkLink(this);
    m_network->open(address);
    return true;
}

bool TLazSerial::isConnecting() const
{
    return m_network && m_network->connecting();
}
