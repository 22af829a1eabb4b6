#include "board/link.h"

#include "board/settings_values.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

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
    case Outcome::WriteFailed:
        return sendFailed(what, device);
    }
    return {};
}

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
{
    m_port.Device = device;
    m_port.writeTimeoutMs = writeTimeoutMs;
    QObject::connect(&m_port, &TLazSerial::OnRxData, &m_port, [this] { take(); });
}

Result Session::open()
{
    m_readBack.restart();
    m_arrived = ArrivalSummary();
    Result opened = openLink(m_port);
    if (!opened.ok() || !m_port.isConnecting())
        return opened;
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
    const QByteArray piece = m_port.ReadPending();
    if (piece.isEmpty())
        return;
    if (m_listener)
        m_listener(piece);
    const std::string_view bytes(piece.constData(), size_t(piece.size()));
    m_readBack.feed(bytes);
    m_arrived.feed(bytes);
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
    if (!m_readBack.complete() && m_port.Active()) {
        deadline.start(timeoutMs);
        loop.exec();
    }
    m_arrival = nullptr;
    Result result;
    if (m_readBack.complete())
        line = m_readBack.line();
    else if (gone || !m_port.Active())
        result = {Outcome::Lost, QString()};
    else
        result = {Outcome::NoAnswer, arrivedWithoutSettings(m_arrived)};
    // The next wait looks at what comes after this one, from the next line on.
    m_readBack.restartAfterLine();
    m_arrived = ArrivalSummary();
    return result;
}

QString arrivedWithoutSettings(const ArrivalSummary &arrived)
{
    if (arrived.bytes() == 0)
        return {};
    const std::string &last = arrived.lastLine();
    constexpr std::size_t kShown = 40;
    QString start = visibleText(std::string_view(last).substr(0, kShown));
    if (last.size() > kShown)
        start += QStringLiteral("…");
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

}  // namespace board
