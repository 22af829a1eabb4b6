/*
 * Sets up Qt, then termination-signal handling, then runs the application, whose result becomes
 * the exit code.
 */
#include "serial/termination_signals.h"
#include "ui/application.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TerminationSignals::install(TerminationSignals::Ending::LeaveEventLoop);
    return RunApplication();
}
