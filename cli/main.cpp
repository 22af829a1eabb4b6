#include "cli/commands.h"
#include "settings/config_file_io.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvek-cli"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    // Byte for byte: QCoreApplication::arguments() turns what is no UTF-8 into U+FFFD, and a
    // file name would then name another file.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << FileNameFromSystem(QByteArray(argv[i]));
    return tarvekcli::runCommandLine(arguments, out, err);
}
