#pragma once

// tarvek-cli's command line run in-process, through the library's own entry, for the tests
// that play its board or its server on this thread's event loop while a command waits.

#include "cli/commands.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

// What a command line gave: its exit status and what it wrote on each stream.
struct CliRun {
    int status = -1;
    QString out;
    QString err;
};

inline CliRun runCli(const QStringList &arguments, const tarvekcli::Timeouts &timeouts)
{
    CliRun result;
    QTextStream out(&result.out);
    QTextStream err(&result.err);
    result.status = tarvekcli::runCommandLine(arguments, out, err, timeouts);
    out.flush();
    err.flush();
    return result;
}
