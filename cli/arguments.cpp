#include "cli/arguments.h"

#include "board/settings_values.h"
#include "cli/exit_status.h"

namespace tarvekcli {

// Not QCommandLineParser, although it takes most of these rules: with short options it reads
// "-hh" as "-h -h" and shows the help, where tarvek-cli refuses the option, and with long ones it
// takes "-json" and "-out FILE" for "--json" and "--out FILE"; and of several faults it reports
// the last missing value and the unknown names without their dashes and values, where
// tarvek-cli names the first argument at fault as written ("opção desconhecida: --xml=3").
// Keeping those would mean judging every argument again beside it: a second parser.
std::optional<Arguments> splitArguments(const QStringList &arguments, const QStringList &flags,
                                        const QStringList &valued, QString &error)
{
    Arguments split;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (optionsEnded || !argument.startsWith(QLatin1Char('-'))
            || argument == QLatin1String("-")) {
            split.words << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            split.help = true;
            continue;
        }
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString name = argument.left(equals).mid(2);
        if (argument.startsWith(QLatin1String("--")) && flags.contains(name) && equals < 0) {
            split.values[name];
            continue;
        }
        if (argument.startsWith(QLatin1String("--")) && valued.contains(name)) {
            if (equals >= 0) {
                split.values[name] << argument.mid(equals + 1);
            } else if (i + 1 < arguments.size()) {
                split.values[name] << arguments.at(++i);
            } else {
                error = QString::fromUtf8("a opção --%1 precisa de um valor").arg(name);
                return std::nullopt;
            }
            continue;
        }
        error = QString::fromUtf8("opção desconhecida: %1").arg(argument);
        return std::nullopt;
    }
    return split;
}

int usageError(QTextStream &err, const QString &command, const QString &why)
{
    err << "tarvek-cli: " << why << Qt::endl;
    err << QString::fromUtf8("Veja \"tarvek-cli%1 --help\".")
               .arg(command.isEmpty() ? QString() : QLatin1Char(' ') + command)
        << Qt::endl;
    return UsageError;
}

std::optional<int> timeoutSeconds(const QString &value, QTextStream &err, const QString &command)
{
    bool ok = false;
    const int seconds = value.toInt(&ok);
    if (!ok || seconds < 1 || seconds > 3600) {
        usageError(err, command,
                   QString::fromUtf8("valor inválido para --timeout: \"%1\" (1 a 3600 segundos)")
                       .arg(board::visibleText(value)));
        return std::nullopt;
    }
    return seconds;
}

}  // namespace tarvekcli
