// The tool itself, offering exactly the serial ports named on the command line instead of the
// ones the system lists: with the simulated board's device, anyone can try the tool without
// hardware (the system does not list pseudo-terminals).
//
//   build/tools/fake-board            prints a device, e.g. /dev/pts/3
//   build/tools/tarvek-with-ports /dev/pts/3

#include "serial/port_enumeration.h"
#include "ui/application.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList ports = QApplication::arguments().mid(1);
    SetPortListerForTests([ports] { return ports; });
    return RunApplication();
}
