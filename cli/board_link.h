#pragma once

#include "cli/exit_status.h"
#include "serial/board_texts.h"
#include "serial/lazserial.h"

#include <QByteArray>
#include <QString>
#include <QTextStream>
#include <string>

namespace tarvekcli {

// One connection to the board for one command: opened as the window opens it, closed (after
// what was written has gone out) when it ends. Failures are told on the error stream, in the
// window's words, and come back as the command's exit status.
class BoardLink {
public:
    BoardLink(const QString &port, int writeTimeoutMs, QTextStream &err);

    ExitStatus open();
    // The board's third line since the open: Done once it holds the 32 bytes of the
    // configuration string.
    ExitStatus readBack(int timeoutMs, std::string &line);
    ExitStatus send(const QByteArray &bytes, boardtexts::Sending what);

private:
    ExitStatus lost();

    QString m_port;
    QTextStream &m_err;
    TLazSerial m_serial;
};

}  // namespace tarvekcli
