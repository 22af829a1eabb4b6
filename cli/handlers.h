#pragma once

// What each command does once the table's rules have taken its arguments: its words counted,
// its options known, --help answered and, for a command that talks to the board, --timeout
// read into the timeouts.

#include "cli/arguments.h"
#include "cli/exit_status.h"
#include "cli/timeouts.h"

#include <QTextStream>

namespace tarvekcli {

struct Context {
    QString command;  // its name, for the hint after a usage error
    QTextStream &out;
    QTextStream &err;
    Timeouts timeouts;
};

// Without the board.
int portsCommand(const Arguments &args, const Context &context);
int showCommand(const Arguments &args, const Context &context);
int diffCommand(const Arguments &args, const Context &context);

// Through the board's port, which each opens (and so restarts the board).
int readCommand(const Arguments &args, const Context &context);
int writeCommand(const Arguments &args, const Context &context);
int beepCommand(const Arguments &args, const Context &context);
int resetCommand(const Arguments &args, const Context &context);

}  // namespace tarvekcli
