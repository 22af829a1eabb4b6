#include "cli/commands.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvek-cli"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int status = tarvekcli::runCommandLine(app.arguments().mid(1), out, err);
    out.flush();
    // Output that did not reach its file is a failure a script must see, not a success.
    const bool written =
        out.status() == QTextStream::Ok && std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!written) {
        err << QString::fromUtf8("tarvek-cli: não foi possível escrever na saída padrão")
            << Qt::endl;
        return status == tarvekcli::Done ? tarvekcli::OutputFailed : status;
    }
    return status;
}
