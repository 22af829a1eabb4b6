/*
 * Takes a command line from its first word to a handler's exit status. Requests for help or the
 * version are answered first; otherwise the command's table row says which options and how many
 * words are accepted, and its handler runs only when all of that holds. Faults found on the way
 * end in a usage error, before any port is opened.
 */
#include "cli/commands.h"

#include "board/settings_values.h"
#include "cli/command_table.h"

namespace tarvekcli {

namespace {

int showHelp(QTextStream &out, const QString &text)
{
    out << text;
    out.flush();
    return Done;
}

int unknownCommand(QTextStream &err, const QString &name)
{
    return usageError(err, QString(),
                      QString::fromUtf8("comando desconhecido: %1").arg(board::visibleText(name)));
}

}  // namespace

int runCommandLine(const QStringList &arguments, QTextStream &out, QTextStream &err,
                   const Timeouts &timeouts)
{
    if (arguments.isEmpty()) {
        // The help goes to the error stream here, since nobody asked for it: a script reading
        // standard output gets nothing.
        err << programHelp();
        return UsageError;
    }
    const QString name = arguments.first();
    const QStringList rest = arguments.mid(1);
    if (name == QLatin1String("help") && rest.size() == 1) {
        if (const Command *command = findCommand(rest.first()))
            return showHelp(out, commandHelp(*command));
        return unknownCommand(err, rest.first());
    }
    if (name == QLatin1String("--help") || name == QLatin1String("-h")
        || name == QLatin1String("help"))
        return showHelp(out, programHelp());
    if (name == QLatin1String("--version")) {
        out << "tarvek-cli " << TARVEK_VERSION << Qt::endl;
        return Done;
    }
    const Command *command = findCommand(name);
    if (!command)
        return unknownCommand(err, name);

    QString error;
    const auto args = splitArguments(rest, flagsOf(*command), valuedOf(*command), error);
    if (!args)
        return usageError(err, name, error);
    // Comes before the words are counted, so that "read --help" works without a port.
    if (args->help)
        return showHelp(out, commandHelp(*command));
    const QStringList words = wordsOf(*command);
    if (args->words.size() != words.size())
        return usageError(
            err, name,
            QString::fromUtf8("argumentos errados: espera-se %1")
                .arg(words.isEmpty() ? QStringLiteral("nenhum") : words.join(QLatin1Char(' '))));
    Context context{name, out, err, timeouts};
    if (args->has(QStringLiteral("timeout"))) {
        const auto seconds = timeoutSeconds(args->value(QStringLiteral("timeout")), err, name);
        if (!seconds)
            return UsageError;
        // The context has its own copy of the timeouts, so the caller's stay as they were. At most
        // 3600 * 1000 = 3600000, which fits an int.
        context.timeouts.readBackMs = *seconds * 1000;
    }
    return command->run(*args, context);
}

}  // namespace tarvekcli
