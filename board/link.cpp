/*
 * Opens a port to the board, sends to it, waits for its settings line and closes it, reporting
 * each outcome as a Result that messageFor() turns into text. Session makes the port's signals
 * look like blocking calls: a local event loop runs until a callback, a signal or a deadline ends
 * it. Arriving bytes pass through take(), which feeds the read-back and the arrival summary and
 * puts off the wake-up steps. Those steps act on a silent network port only. Each wait for
 * settings leaves the read-back ready for the next one.
 */
#include "board/link.h"

#include "board/settings_values.h"
#include "serial/port_address.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <optional>

namespace board {

QString messageFor(const Result &result, Sending what, const QString &device)
{
    switch (result.outcome) {
    case Outcome::Done:
        break;
    case Outcome::Refused:
        return result.detail;
    case Outcome::OpenFailed:
        return openFailed(result.detail);
    case Outcome::NoAnswer:
        return result.detail.isEmpty() ? noAnswer(device)
                                       : noAnswer(device) + QLatin1Char('\n') + result.detail;
    case Outcome::Lost:
        return linkLost(device);
    case Outcome::ServerRefused:
        return serverRefused(device, result.detail);
    case Outcome::WriteFailed:
        return sendFailed(what, device);
    }
    return {};
}

// Does not check that the link is closed; the caller does. One line or none counts as the server's
// refusal, two or more as a board that was already talking.
bool closedByServer(const QString &device, const ArrivalSummary &arrived)
{
    return parsePortAddress(device).isNetwork() && arrived.lines() <= 1;
}

QString serverWords(const ArrivalSummary &arrived)
{
    constexpr std::size_t kShown = 120;
    const std::string &line = arrived.lastLine();
    QString words = visibleText(std::string_view(line).substr(0, kShown));
    if (line.size() > kShown)
        words += QStringLiteral("…");
    return words;
}

Wake::Wake(TLazSerial &port, std::function<bool()> announced,
           std::function<void(const QString &)> tell)
    : m_port(port),
      m_announced(std::move(announced)),
      m_tell(std::move(tell))
{
    m_silence.setSingleShot(true);
    m_silence.setInterval(kSilenceMs);
    connect(&m_silence, &QTimer::timeout, this, [this] { step(); });
}

void Wake::start()
{
    m_step = 0;
    if (parsePortAddress(m_port.Device).isNetwork())
        m_silence.start();
}

// Each arrival starts the full wait again, but only while it is running: bytes cannot arm the
// timer before start() or after stop().
void Wake::heard()
{
    if (m_silence.isActive())
        m_silence.start();
}

void Wake::stop()
{
    m_silence.stop();
}

void Wake::step()
{
    if (m_announced() || !m_port.Active() || m_port.isConnecting())
        return;
    const QString silent =
        QStringLiteral("a placa não se anunciou em %1 s; ").arg(kSilenceMs / 1000);
    // The first silence pulses DTR and waits once more; the second sends the reset command and
    // leaves the timer off. When the pulse fails, the reset command goes out in this same call.
    if (m_step == 0 && m_port.PulseDtr()) {
        m_step = 1;
        m_tell(silent + QStringLiteral("DTR desligado e religado"));
        m_silence.start();
        return;
    }
    if (m_step < 2) {
        m_step = 2;
        m_port.WriteText(kResetCommand);
        m_tell(silent + QStringLiteral("comando RESET enviado"));
    }
}

// Exceptions become results here. For a network port, success may mean only that connecting has
// begun, so Session::open() goes on to wait for the outcome.
Result openLink(TLazSerial &port)
{
    try {
        port.OpenPort();
        if (port.Active())
            return {};
        return {Outcome::OpenFailed, QString()};
    } catch (const SerialOpenError &failure) {
        return {Outcome::OpenFailed, failure.cause()};
    } catch (const std::exception &) {
        return {Outcome::OpenFailed, QString()};
    }
}

void send(TLazSerial &port, const QByteArray &message, std::function<void(Result)> done)
{
    // The callback may run after the port is destroyed; this pointer is null by then, which counts
    // as a loss.
    QPointer<TLazSerial> serial(&port);
    port.WriteText(message, [serial, done = std::move(done)](bool sent) {
        if (!done)
            return;
        if (sent)
            done({});
        // A device that is gone is one event: its loss, not a failed write as well.
        else if (!serial || serial->isLost()
                 || (!serial->Active() && !serial->closedOnWriteFailure()))
            done({Outcome::Lost, QString()});
        else
            done({Outcome::WriteFailed, QString()});
    });
}

Session::Session(const QString &device, int writeTimeoutMs)
    : m_wake(
        m_port, [this] { return m_readBack.complete(); },
        [this](const QString &text) {
            emit m_port.Notice(&m_port, m_port.Device + QStringLiteral(": ") + text);
        })
{
    m_port.Device = device;
    m_port.writeTimeoutMs = writeTimeoutMs;
    QObject::connect(&m_port, &TLazSerial::OnRxData, &m_port, [this] { take(); });
}

ReadBackLine::Rule readBackRule(const QString &device)
{
    return parsePortAddress(device).isNetwork() ? ReadBackLine::Rule::BoardLines
                                                : ReadBackLine::Rule::ThirdLine;
}

Result Session::open()
{
    // Reset before opening, so that nothing received over an earlier connection counts for this
    // one.
    m_readBack.restart(readBackRule(m_port.Device));
    m_arrived = ArrivalSummary();
    Result opened = openLink(m_port);
    if (!opened.ok() || !m_port.isConnecting())
        return opened;
    // Silence is counted from the moment the connection is made, not from this call.
    if (m_wakeOn)
        QObject::connect(
            &m_port, &TLazSerial::Opened, &m_wake, [this] { m_wake.start(); },
            Qt::SingleShotConnection);
    // A network port: the connection is being made; its outcome comes from the event loop.
    QEventLoop loop;
    QObject::connect(&m_port, &TLazSerial::Opened, &loop, &QEventLoop::quit);
    QObject::connect(&m_port, &TLazSerial::OpenFailed, &loop, [&](QObject *, const QString &cause) {
        opened = {Outcome::OpenFailed, cause};
        loop.quit();
    });
    loop.exec();
    return opened;
}

void Session::take()
{
    // An empty read returns early and so does not put off the wake-up steps.
    const QByteArray piece = m_port.ReadPending();
    if (piece.isEmpty())
        return;
    m_wake.heard();
    if (m_listener)
        m_listener(piece);
    const std::string_view bytes(piece.constData(), size_t(piece.size()));
    m_readBack.feed(bytes);
    m_arrived.feed(bytes);
    // Called last, because the waiting side asks the read-back whether it is complete and must see
    // these bytes.
    if (m_arrival)
        m_arrival();
}

Result Session::waitForSettings(int timeoutMs, std::string &line)
{
    QEventLoop loop;
    bool gone = false;
    m_arrival = [&] {
        if (m_readBack.complete())
            loop.quit();
    };
    QObject::connect(&m_port, &TLazSerial::DeviceLost, &loop, [&] {
        gone = true;
        loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);

    take();  // the greeting may already be waiting
    // A quit() before exec() has no effect, so a line completed by the take() above must skip the
    // loop. A port already closed is not waited on either.
    if (!m_readBack.complete() && m_port.Active()) {
        deadline.start(timeoutMs);
        loop.exec();
    }
    // The callback refers to the local loop and must not outlive this call.
    m_arrival = nullptr;
    m_wake.stop();
    Result result;
    // A complete line wins even if the link dropped right after it. The server's refusal is tested
    // before the plain loss, since both need a closed link.
    if (m_readBack.complete())
        line = m_readBack.line();
    else if ((gone || !m_port.Active()) && closedByServer(m_port.Device, m_arrived))
        result = {Outcome::ServerRefused, serverWords(m_arrived)};
    else if (gone || !m_port.Active())
        result = {Outcome::Lost, QString()};
    else
        result = {Outcome::NoAnswer, arrivedWithoutSettings(m_arrived)};
    // The next wait looks at what comes after this one, from the next line on.
    m_readBack.restartAfterLine(readBackRule(m_port.Device));
    m_arrived = ArrivalSummary();
    return result;
}

QString arrivedWithoutSettings(const ArrivalSummary &arrived)
{
    // With no detail, messageFor() shows the plain no-answer text without a second line.
    if (arrived.bytes() == 0)
        return {};
    const std::string &last = arrived.lastLine();
    constexpr std::size_t kShown = 40;
    QString start = visibleText(std::string_view(last).substr(0, kShown));
    if (last.size() > kShown)
        start += QStringLiteral("…");
    // The board's text is filled in last, so that a "%1" inside it is not taken for a placeholder.
    return QStringLiteral("A placa enviou %1 linha(s) (%2 bytes), sem a linha de configuração de "
                          "%3 bytes; a última: \"%4\"")
        .arg(arrived.lines())
        .arg(arrived.bytes())
        .arg(configstring::kLength)
        .arg(start);
}

Result Session::send(const QByteArray &message)
{
    QEventLoop loop;
    Result result;
    // The callback may run before board::send() returns; its quit() would then be lost and exec()
    // would wait with nothing left to end it.
    bool told = false;
    board::send(m_port, message, [&](Result outcome) {
        result = outcome;
        told = true;
        loop.quit();
    });
    if (!told)
        loop.exec();
    return result;
}

Result Session::close()
{
    // Both states are read before ClosePort(), which may change them.
    const bool wasActive = m_port.Active();
    const bool wasLost = m_port.isLost();
    QEventLoop loop;
    // Empty means not told yet, which differs from false, told that not all was sent.
    std::optional<bool> allSent;
    m_port.ClosePort([&](bool all) {
        allSent = all;
        loop.quit();
    });
    if (!allSent)  // told from the event loop
        loop.exec();
    if (*allSent)
        return {};
    // As for a send: a device that is gone is one event, its loss.
    if (wasLost || (!wasActive && !m_port.closedOnWriteFailure()))
        return {Outcome::Lost, QString()};
    return {Outcome::WriteFailed, QString()};
}

}  // namespace board
