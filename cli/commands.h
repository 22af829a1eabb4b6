#pragma once

#include "cli/exit_status.h"
#include "cli/timeouts.h"

#include <QStringList>
#include <QTextStream>

namespace tarvekcli {

// The whole command line after the program's name: the command and its arguments.
int runCommandLine(const QStringList &arguments, QTextStream &out, QTextStream &err,
                   const Timeouts &timeouts = {});

}  // namespace tarvekcli
