#pragma once

#include "board/link.h"
#include "cli/exit_status.h"
#include "rules/console_rows.h"

#include <QStringList>
#include <QTextStream>

namespace tarvekcli {

// How long the board is given. The product waits as the window does; tests pass short ones.
struct Timeouts {
    int readBackMs = board::readBackTimeoutMs();  // the window's watchdog ticks
    int writeMs = board::kWriteTimeoutMs;
    // And how much a --log file takes in one run: what the window's console keeps.
    std::uint64_t logBytes = console::HistoryBound{}.bytes;
};

// The whole command line after the program's name: the command and its arguments.
int runCommandLine(const QStringList &arguments, QTextStream &out, QTextStream &err,
                   const Timeouts &timeouts = {});

}  // namespace tarvekcli
