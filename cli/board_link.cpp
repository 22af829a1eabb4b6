/*
 * Runs one serial exchange with the board: a caller opens the port, waits for the configuration
 * line if it needs one, then sends bytes. Each step returns an exit status and, on failure, first
 * writes one message to the error stream, so the caller has only to pass the status on.
 */
#include "cli/board_link.h"

#include "ui/main_window/console_lines.h"

#include <QEventLoop>
#include <QTimer>

namespace tarvekcli {

BoardLink::BoardLink(const QString &port, int writeTimeoutMs, QTextStream &err)
    : m_port(port),
      m_err(err)
{
    m_serial.Device = port;
    m_serial.writeTimeoutMs = writeTimeoutMs;
}

ExitStatus BoardLink::open()
{
    QString cause;
    try {
        m_serial.OpenPort();
        if (m_serial.Active())
            return Done;
    } catch (const SerialOpenError &failure) {
        cause = failure.cause();
    } catch (const std::exception &) {
    }
    m_err << boardtexts::openFailed(cause) << Qt::endl;
    return PortNotOpened;
}

ExitStatus BoardLink::readBack(int timeoutMs, std::string &line)
{
    ReadBackLine readBackLine;
    QEventLoop loop;
    bool gone = false;
    auto take = [&] {
        const QByteArray piece = m_serial.ReadPending();
        readBackLine.feed(std::string_view(piece.constData(), size_t(piece.size())));
        if (readBackLine.complete())
            loop.quit();
    };
    // The loop is the context of both connections, so they end with it and no later signal reaches
    // these locals.
    QObject::connect(&m_serial, &TLazSerial::OnRxData, &loop, take);
    QObject::connect(&m_serial, &TLazSerial::DeviceLost, &loop, [&] {
        gone = true;
        loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);

    take();  // the greeting may already be waiting
    // Quitting a loop that is not running yet has no effect: if take() has just completed the
    // line, exec() would sit until the deadline.
    if (!readBackLine.complete()) {
        deadline.start(timeoutMs);
        loop.exec();
    }
    // Checked before gone: a line that arrived whole still counts when the device is lost right
    // after it.
    if (readBackLine.complete()) {
        line = readBackLine.line();
        return Done;
    }
    if (gone)
        return lost();
    m_err << boardtexts::noAnswer(m_port) << Qt::endl;
    return NoAnswer;
}

ExitStatus BoardLink::send(const QByteArray &bytes, boardtexts::Sending what)
{
    if (m_serial.WriteText(bytes))
        return Done;
    if (m_serial.isLost() || !m_serial.Active())
        return lost();
    m_err << boardtexts::sendFailed(what, m_port) << Qt::endl;
    return SendFailed;
}

ExitStatus BoardLink::lost()
{
    m_err << boardtexts::linkLost(m_port) << Qt::endl;
    return PortLost;
}

}  // namespace tarvekcli
