#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

// What goes to the board, and what the user is told about the link. The window and
// tarvek-cli both take them from here, so that the two never disagree.
namespace board {

// "tocarbeep" and the courtesy beep's index, padded on the left with "0" to two characters
// (never cut: no selection gives "tocarbeep-1").
QByteArray testBeepCommand(int beepIndex);
inline constexpr char kResetCommand[] = "RESET";

enum class Sending { Configuration, TestBeep, Reset };

// "Erro: Porta Serial não acessível!", and the cause on a second line where it is known.
QString openFailed(const QString &cause);
// The board sent no configuration line in time on this port.
QString noAnswer(const QString &device);
// The port's device failed while it was open.
QString linkLost(const QString &device);
// A network server closed the connection before the board had said anything: the port is in
// use by another client, or the server refused it. What the server said, if anything, is
// quoted.
QString serverRefused(const QString &device, const QString &said);
// A write that did not go out.
QString sendFailed(Sending what, const QString &device);
QString configurationSent();
// A line that names the messages that did not go out, after a failure or a loss; empty for none.
QString notSent(const std::vector<Sending> &what);

}  // namespace board
