#include "cli/commands.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvek-cli"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    return tarvekcli::runCommandLine(app.arguments().mid(1), out, err);
}
