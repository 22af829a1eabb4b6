#include "serial/lazserial.h"

#include "serial/link_transport.h"
#include "serial/local_transport.h"
#include "serial/network_transport.h"
#include "serial/port_address.h"

#include <QPointer>
#include <deque>
#include <vector>

class TLazSerial::Private {
public:
    explicit Private(TLazSerial *owner) : q(owner) { writeDeadline.setSingleShot(true); }

    // Where the link stands. Active() is true in Connecting, Open, Lost and Closing.
    //   Closed      nothing to do; OpenPort may start.
    //   Opening     inside OpenPort, up to and during HR_Connect of a line that opens there:
    //               input and errors are no news yet, and neither writes nor ClosePort apply.
    //   Connecting  OpenPort has returned and the line's outcome is still to come (a network
    //               port); writes wait for it, ClosePort gives it up.
    //   Open        input is delivered, errors are looked at, writes go out.
    //   Lost        the line failed and finishLoss, queued, will close it and report it
    //               once; writes fail at once, and ClosePort meanwhile closes without a report.
    //   Closing     inside shutDown: nothing starts, the pending output drains.
    enum class State { Closed, Opening, Connecting, Open, Lost, Closing };

    // One message for the board and who waits for its outcome. Only the first of the queue is
    // handed to the line, so that each goes out whole and its outcome is its own.
    struct PendingWrite {
        QByteArray data;
        std::function<void(bool)> done;
    };

    TLazSerial *q;
    LocalTransport *local = nullptr;
    NetworkTransport *network = nullptr;
    LinkTransport *line = nullptr;  // the one last opened
    State state = State::Closed;
    std::deque<PendingWrite> writes;
    QTimer writeDeadline;
    // A look for input that the last handler left or that came in meanwhile is queued.
    bool recheckQueued = false;
    // The last close came from a write that failed with the device still there.
    bool closedOnWriteFailure = false;
    QString openFailure;     // why the last opening failed, also from inside the transport's open
    quint64 generation = 0;  // which opening of the line a queued step belongs to

    LinkTransport *transportFor(const PortAddress &address);
    void onOpened(LinkTransport *from);
    void onOpenFailed(const QString &cause);
    void onReadyRead();
    void deliverRx();
    void queueRxRecheck();
    void startWrite();
    void onBytesWritten();
    void finishWrite(bool sent);
    void tellOutcomes(std::vector<PendingWrite> finished, bool firstSent);
    void markLost();
    void finishLoss();
    void shutDown(bool flush, std::function<void(bool)> closed = {});
    void tellClosed(std::function<void(bool)> closed, bool allSent);
};

LinkTransport *TLazSerial::Private::transportFor(const PortAddress &address)
{
    LinkTransport *made = address.isNetwork() ? static_cast<LinkTransport *>(network) : local;
    if (made)
        return made;
    LinkTransport *t = nullptr;
    if (address.isNetwork())
        t = network = new NetworkTransport(q);
    else
        t = local = new LocalTransport(q);
    t->linkOpen = [this, t] { return line == t && state == State::Open; };
    // News from a transport that is not the link's line any more is nobody's.
    QObject::connect(t, &LinkTransport::opened, q, [this, t] {
        if (line == t)
            onOpened(t);
    });
    QObject::connect(t, &LinkTransport::openFailed, q, [this, t](const QString &cause) {
        if (line == t)
            onOpenFailed(cause);
    });
    QObject::connect(t, &LinkTransport::readyRead, q, [this, t] {
        if (line == t)
            onReadyRead();
    });
    QObject::connect(t, &LinkTransport::bytesWritten, q, [this, t] {
        if (line == t)
            onBytesWritten();
    });
    QObject::connect(t, &LinkTransport::lost, q, [this, t] {
        if (line == t)
            markLost();
    });
    QObject::connect(t, &LinkTransport::notice, q, [this, t](const QString &text) {
        if (line == t)
            emit q->Notice(q, text);
    });
    return t;
}

// The line is open: said with HR_Connect while the link is still opening (a local port's open
// is not over until the status handler has run), then the link is open.
void TLazSerial::Private::onOpened(LinkTransport *from)
{
    const State before = state;
    if (before != State::Opening && before != State::Connecting)
        return;
    QPointer<TLazSerial> alive(q);
    emit q->OnStatus(q, HR_Connect, from->location());
    if (!alive || state != before)
        return;
    if (!from->isOpen()) {
        shutDown(false);
        return;
    }
    state = State::Open;
    emit q->Opened(q);
    if (!alive || state != State::Open)
        return;
    startWrite();
    if (state == State::Open && from->inputWaiting())
        queueRxRecheck();
}

// The line could not be opened after all: at once inside OpenPort or later.
void TLazSerial::Private::onOpenFailed(const QString &cause)
{
    if (state != State::Opening && state != State::Connecting)
        return;
    shutDown(false);
    openFailure = cause;
    QPointer<TLazSerial> alive(q);
    const quint64 opening = generation;
    // Told from the event loop: whoever hears it may open a box.
    QMetaObject::invokeMethod(
        q,
        [this, alive, cause, opening] {
            if (alive && opening == generation)
                emit q->OpenFailed(q, cause);
        },
        Qt::QueuedConnection);
}

void TLazSerial::Private::onReadyRead()
{
    if ((state != State::Open && state != State::Lost) || !line->inputWaiting())
        return;
    deliverRx();
}

void TLazSerial::Private::deliverRx()
{
    QPointer<TLazSerial> alive(q);
    emit q->OnStatus(q, HR_CanRead, QString());
    if (!alive)
        return;
    emit q->OnRxData(q);
    if (!alive)
        return;
    // Input the handler left, or that came in without a word while the notice of the last was
    // still being delivered, is told of once more.
    if ((state == State::Open || state == State::Lost) && line->inputWaiting())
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
            onReadyRead();
        },
        Qt::QueuedConnection);
}

void TLazSerial::Private::startWrite()
{
    if (writes.empty() || writeDeadline.isActive() || state == State::Connecting)
        return;  // while connecting, it goes out once connected
    const QByteArray &data = writes.front().data;
    if (state != State::Open || !line->isOpen()) {
        finishWrite(false);
        return;
    }
    if (data.isEmpty()) {
        finishWrite(true);
        return;
    }
    writeDeadline.start(q->writeTimeoutMs);
    if (!line->write(data)) {
        finishWrite(false);
        return;
    }
    // A line can take the bytes at once; that news still comes through the event loop.
    if (line->bytesToWrite() == 0)
        QMetaObject::invokeMethod(
            q, [this] { onBytesWritten(); }, Qt::QueuedConnection);
}

void TLazSerial::Private::onBytesWritten()
{
    // While closing, the drain decides; after a loss, nothing went out.
    if (state == State::Open && writeDeadline.isActive() && line->bytesToWrite() == 0)
        finishWrite(true);
}

void TLazSerial::Private::finishWrite(bool sent)
{
    if (writes.empty())
        return;
    writeDeadline.stop();
    bool closeAfter = false;
    if (!sent && line && line->isOpen()) {
        const bool lost = line->writeFailed();
        if (state == State::Open && lost)
            markLost();
        // Where the port cannot recover from it, the link is closed instead, so that
        // connecting again starts afresh.
        else if (state == State::Open && (q->closeOnWriteFailure || line->endsOnWriteFailure()))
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
    tellOutcomes(std::move(finished), sent);
    if (closeAfter) {
        closedOnWriteFailure = true;
        shutDown(false);
        return;
    }
    startWrite();
}

// The outcomes are told from the event loop, in one go: whoever waits for them may open a box,
// and that must not happen inside the line's own notification, nor before the whole of a
// failure is known. Only the first can have been sent; those behind it were not.
void TLazSerial::Private::tellOutcomes(std::vector<PendingWrite> finished, bool firstSent)
{
    if (finished.empty())
        return;
    QPointer<TLazSerial> alive(q);
    QMetaObject::invokeMethod(
        q,
        [this, alive, finished = std::move(finished), firstSent] {
            const qint64 count = firstSent ? finished.front().data.size() : 0;
            if (alive && line && line->isOpen())
                emit q->OnStatus(q, HR_WriteCount, QString::number(count));
            bool sent = firstSent;
            for (const PendingWrite &write : finished) {
                if (write.done)
                    write.done(sent);
                sent = false;
            }
        },
        Qt::QueuedConnection);
}

void TLazSerial::Private::markLost()
{
    if (state != State::Open)
        return;
    state = State::Lost;
    // Not from inside the line's own notification or wait; once is enough.
    const quint64 opening = generation;
    QMetaObject::invokeMethod(
        q,
        [this, opening] {
            if (opening == generation)
                finishLoss();
        },
        Qt::QueuedConnection);
}

void TLazSerial::Private::finishLoss()
{
    // A ClosePort in between has dealt with it.
    if (state != State::Lost || !line->isOpen())
        return;
    // What arrived before the loss reaches the handler before the loss is reported.
    if (line->inputWaiting()) {
        QPointer<TLazSerial> alive(q);
        deliverRx();
        if (!alive || state != State::Lost || !line->isOpen())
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

void TLazSerial::Private::tellClosed(std::function<void(bool)> closed, bool allSent)
{
    if (!closed)
        return;
    QPointer<TLazSerial> alive(q);
    QMetaObject::invokeMethod(
        q,
        [alive, closed = std::move(closed), allSent] {
            if (alive)
                closed(allSent);
        },
        Qt::QueuedConnection);
}

void TLazSerial::Private::shutDown(bool flush, std::function<void(bool)> closed)
{
    const bool lost = state == State::Lost;
    const bool goingOut = writeDeadline.isActive();
    writeDeadline.stop();
    state = State::Closing;
    ++generation;
    // Nothing queued behind the message going out starts; that one has gone if the line's
    // close sent it, which the network's close tells later, from the event loop.
    std::vector<PendingWrite> ending(std::make_move_iterator(writes.begin()),
                                     std::make_move_iterator(writes.end()));
    writes.clear();
    QPointer<TLazSerial> alive(q);
    auto told = [this, alive, ending = std::move(ending), goingOut, closed = std::move(closed),
                 lost](bool sent) mutable {
        if (!alive)
            return;
        tellOutcomes(std::move(ending), goingOut && sent);
        tellClosed(std::move(closed), sent && !lost);
    };
    if (line)
        line->close(flush && !lost, std::move(told));
    else
        told(false);
    state = State::Closed;
}

TLazSerial::TLazSerial(QObject *parent) : QObject(parent), d(new Private(this))
{
    connect(&d->writeDeadline, &QTimer::timeout, this, [this] { d->finishWrite(false); });
}

TLazSerial::~TLazSerial()
{
    if (Active())
        ClosePort();
    d->state = Private::State::Closed;
    // The local port's open still under way ends first, and the network's closes under way
    // are waited for, within their bounds: the program's end is where they must be over.
    delete d->local;
    delete d->network;
    delete d;
}

void TLazSerial::OpenPort()
{
    if (d->state != Private::State::Closed)
        return;
    const PortAddress address = parsePortAddress(Device);
    if (!address.ok())
        throw SerialOpenError("bad network address", address.refusal);
    if (!address.isNetwork() && Device.isEmpty())
        throw SerialOpenError("no serial port chosen");

    LinkTransport *line = d->transportFor(address);
    if (d->line && d->line != line && d->line->isOpen())
        d->line->close(false, {});  // left over from an interrupted open
    d->line = line;
    d->closedOnWriteFailure = false;
    d->state = Private::State::Opening;
    d->openFailure.clear();
    line->setModemLines(raiseDtr, raiseRts);
    if (line == d->network)
        d->network->setDeadPathMs(deadPathMs);
    const LinkTransport::Opening opening = line->open(Device, connectTimeoutMs);
    switch (opening.kind) {
    case LinkTransport::Opening::Failed:
        d->state = Private::State::Closed;
        throw SerialOpenError(opening.what, opening.cause);
    case LinkTransport::Opening::Pending:
        if (d->state == Private::State::Opening) {
            d->state = Private::State::Connecting;
            return;
        }
        if (d->state != Private::State::Closed)
            return;  // opened from inside the open
        // Failed already, from inside the open (no route, a host unreachable, on Windows even
        // a refusal): one failure, told here with its cause as any other that OpenPort meets,
        // and not once more from the event loop.
        ++d->generation;
        throw SerialOpenError("network connection failed", d->openFailure);
    case LinkTransport::Opening::Opened:
        d->onOpened(line);
        return;
    }
}

void TLazSerial::ClosePort(std::function<void(bool)> closed)
{
    using State = Private::State;
    if (d->state == State::Connecting) {
        d->shutDown(false, std::move(closed));
        return;
    }
    if (d->state != State::Open && d->state != State::Lost) {
        d->tellClosed(std::move(closed), false);
        return;
    }
    const State before = d->state;
    QPointer<TLazSerial> alive(this);
    emit OnStatus(this, HR_SerialClose, d->line->location());
    if (!alive)
        return;
    if (d->state != before) {
        d->tellClosed(std::move(closed), false);
        return;
    }
    d->shutDown(true, std::move(closed));
}

bool TLazSerial::Active() const
{
    using State = Private::State;
    return d->state == State::Connecting || d->state == State::Open || d->state == State::Lost
        || d->state == State::Closing;
}

bool TLazSerial::isOpening() const
{
    return d->state == Private::State::Opening;
}

bool TLazSerial::isLost() const
{
    return d->state == Private::State::Lost;
}

bool TLazSerial::isConnecting() const
{
    return d->state == Private::State::Connecting;
}

bool TLazSerial::closedOnWriteFailure() const
{
    return d->closedOnWriteFailure;
}

QByteArray TLazSerial::ReadPending()
{
    if (!d->line || !d->line->isOpen())
        return {};
    const QByteArray data = d->line->read();
    if (!data.isEmpty())
        emit OnStatus(this, HR_ReadCount, QString::number(data.size()));
    return data;
}

bool TLazSerial::PulseDtr()
{
    return d->state == Private::State::Open && d->line && d->line->pulseDtr();
}

void TLazSerial::WriteText(const QByteArray &data, std::function<void(bool)> done)
{
    d->writes.push_back({data, std::move(done)});
    d->startWrite();
}
