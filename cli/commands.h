#pragma once

#include "board/link.h"
#include "cli/exit_status.h"

#include <QStringList>
#include <QTextStream>

namespace tarvekcli {

// How long the board is given. The product waits as the window does; tests pass short ones.
struct Timeouts {
    int readBackMs = board::readBackTimeoutMs();  // the window's watchdog ticks
    int writeMs = board::kWriteTimeoutMs;
};

// Each command takes its own arguments (after the command's name), writes what a script reads
// to `out` and messages to `err`, and returns the exit status.
int portsCommand(const QStringList &arguments, QTextStream &out, QTextStream &err);
int readCommand(const QStringList &arguments, QTextStream &out, QTextStream &err,
                const Timeouts &timeouts = {});
int writeCommand(const QStringList &arguments, QTextStream &out, QTextStream &err,
                 const Timeouts &timeouts = {});
int beepCommand(const QStringList &arguments, QTextStream &out, QTextStream &err,
                const Timeouts &timeouts = {});
int resetCommand(const QStringList &arguments, QTextStream &out, QTextStream &err,
                 const Timeouts &timeouts = {});
int showCommand(const QStringList &arguments, QTextStream &out, QTextStream &err);
int diffCommand(const QStringList &arguments, QTextStream &out, QTextStream &err);

// The whole command line after the program's name: the command and its arguments.
int runCommandLine(const QStringList &arguments, QTextStream &out, QTextStream &err,
                   const Timeouts &timeouts = {});

}  // namespace tarvekcli
