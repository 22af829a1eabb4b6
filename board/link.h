#pragma once

// The conversation with the board over its serial link, as the window and tarvek-cli both hold
// it: opening the port (which restarts the board), waiting for the board to announce itself
// with its configuration line, and sending it a message. Each step ends in an outcome, a value
// that the window turns into a message box and tarvek-cli into an exit status and a text.

#include "board/protocol.h"
#include "rules/console_lines.h"
#include "serial/lazserial.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <functional>
#include <string>

namespace board {

// How long the board is given to announce itself after the port opens: the watchdog counts its
// ticks and gives up on the one after the last of them, about eleven seconds after the open.
inline constexpr int kWatchdogTickMs = 1000;
inline constexpr int kReadBackTicks = 10;
constexpr int readBackTimeoutMs(int tickMs = kWatchdogTickMs)
{
    return (kReadBackTicks + 1) * tickMs;
}
// How long a message may take to go out before it is given up.
inline constexpr int kWriteTimeoutMs = 30000;

enum class Outcome {
    Done,           // opened, answered, or sent
    Refused,        // the settings may not leave (the DTMF password, a string that would not load)
    OpenFailed,     // the port could not be opened; the cause is known or empty
    NoAnswer,       // no configuration line in time
    Lost,           // the device failed while open
    ServerRefused,  // a network server closed before the board spoke; detail: its words
    WriteFailed,    // a message did not go out in time
};

struct Result {
    Outcome outcome = Outcome::Done;
    QString detail;  // OpenFailed: the cause; Refused: the refusal's text

    bool ok() const { return outcome == Outcome::Done; }
};

// What the user is told of an outcome on this port; empty for Done.
QString messageFor(const Result &result, Sending what, const QString &device);

// Which of the board's lines holds its configuration on this port (rules/console_lines.h): the
// third on a local port, the latest that loads from the third on behind a network server.
ReadBackLine::Rule readBackRule(const QString &device);

// A network connection that ended before the board said anything was ended by its server: one
// line at most has come, and no configuration. A one-client port (ser2net without kickolduser,
// most device servers) says "Port already in use" and closes; a board that had begun its
// greeting would have sent more than a line by the time its link fails.
bool closedByServer(const QString &device, const ArrivalSummary &arrived);
// What the server said before it closed, one line as it can be shown; empty for nothing.
QString serverWords(const ArrivalSummary &arrived);

// Makes a board behind a network server announce itself when it does not on its own. A local
// port's open restarts the board, and so does a server that opens the board's line for each
// connection (ser2net); a bridge or device server that opened the line once, at its own start,
// does not, and the board stays silent. So when nothing has come for kSilenceMs since the
// connection or the last arrival, and no configuration line has, the board is woken: over RFC
// 2217 DTR is lowered and raised (as a local open does); if it is still silent as long again,
// or where DTR is not the tool's, the reset command is sent, once. Each step is told (for the
// console and --verbose). Started only on a network port.
class Wake : public QObject {
public:
    static constexpr int kSilenceMs = 2000;

    Wake(TLazSerial &port, std::function<bool()> announced,
         std::function<void(const QString &)> tell);
    void start();  // the connection is open
    void heard();  // the board (or its server) sent something: the silence starts again
    void stop();

private:
    void step();

    TLazSerial &m_port;
    std::function<bool()> m_announced;
    std::function<void(const QString &)> m_tell;
    QTimer m_silence;
    int m_step = 0;  // 0: nothing done, 1: DTR pulsed, 2: reset sent
};

// Opens the port as the window does; a failure's cause is kept.
Result openLink(TLazSerial &port);

// Hands the message to the port and tells its outcome, from the event loop, once it is known:
// Done, WriteFailed, or Lost when the device is gone (the loss is also reported on its own).
void send(TLazSerial &port, const QByteArray &message, std::function<void(Result)> done);

// One conversation for a program without a window: each step waits, in a local event loop, for
// its outcome. Never for the window's thread.
class Session {
public:
    explicit Session(const QString &device, int writeTimeoutMs = kWriteTimeoutMs);

    Result open();
    // The board's third line since the open (or since the last wait ended), once it holds the
    // 32 bytes of the configuration string; NoAnswer when it has not within the time, Lost when
    // the device failed. NoAnswer's detail then says what did arrive, if anything: lines, bytes,
    // the last line.
    Result waitForSettings(int timeoutMs, std::string &line);
    // Told every piece the board sends while the port is open, whatever step is under way.
    void setListener(std::function<void(const QByteArray &)> listener)
    {
        m_listener = std::move(listener);
    }
    Result send(const QByteArray &message);
    // Closes the port and tells whether what was sent had left it by then: a message counts as
    // sent once the port has taken it, and on a local port it is on the line only once the
    // line has emptied. Done when it had; WriteFailed when its rest was thrown away (a line that
    // did not empty in the time its bytes need, and a margin); Lost when the device failed.
    Result close();
    // Whether a silent board behind a network server is woken (Wake); on by default.
    void setWake(bool on) { m_wakeOn = on; }

    TLazSerial &port() { return m_port; }

private:
    void take();

    // Everything the board sends is taken as it comes, also between the waits and while a
    // message goes out, and only this is kept of it: memory stays flat whatever it sends.
    ReadBackLine m_readBack;
    ArrivalSummary m_arrived;
    std::function<void()> m_arrival;  // the waiting step's look at what came
    TLazSerial m_port;
    std::function<void(const QByteArray &)> m_listener;
    bool m_wakeOn = true;
    Wake m_wake;
};

// What arrived from the board without a configuration line, in one sentence; empty for nothing.
QString arrivedWithoutSettings(const ArrivalSummary &arrived);

}  // namespace board
