#include "cli/commands.h"
#include "serial/standard_stream.h"
#include "serial/termination_signals.h"
#include "settings/config_file_io.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvek-cli"));
    // A signal that comes while the port is open ends the program from its event loop, once
    // the port is given back; one that comes outside any wait, when the command is done.
    TerminationSignals::install(TerminationSignals::Ending::AtOnce);
    StandardStream standardOutput(stdout);
    StandardStream standardError(stderr);
    QTextStream out(&standardOutput);
    QTextStream err(&standardError);
#ifdef Q_OS_WIN
    // argv is in the ANSI code page, which has no "Ω" and, in some, no "ç": the command line
    // as Windows keeps it, in UTF-16, is the one that names every file.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
#else
    // Byte for byte: QCoreApplication::arguments() turns what is no UTF-8 into U+FFFD, and a
    // file name would then name another file.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << FileNameFromSystem(QByteArray(argv[i]));
#endif
    const int status = tarvekcli::runCommandLine(arguments, out, err);
    if (const int ended = TerminationSignals::exitStatus())
        return ended;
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
