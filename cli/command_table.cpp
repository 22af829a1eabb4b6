/*
 * Holds one static table of the subcommands and derives from its rows what the rest of the program
 * needs: command lookup, the number of positional words, the accepted option names and the help
 * texts. A row's synopsis is both printed and parsed, so its wording decides how many words a
 * command takes. The talksToBoard flag adds the shared serial options to a row's own. Help texts
 * carry placeholders in braces, which are replaced when the text is built.
 */
#include "cli/command_table.h"

#include "cli/help_texts.h"
#include "rules/config_string.h"
#include "serial/port_address.h"

namespace tarvekcli {

namespace {

// The list of commands puts each summary at this column; a longer synopsis gets a line alone.
constexpr int kSummaryColumn = 31;

// The option names of a row, and the one every command that talks to the board also takes.
QStringList optionNames(const char *listed, bool talksToBoard, const char *boardOption)
{
    // Skipping empty parts makes "" an empty list. An empty name in the valued options would make
    // splitArguments accept "--=x".
    QStringList names = QString::fromLatin1(listed).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (talksToBoard)
        names << QLatin1String(boardOption);
    return names;
}

// A help text with what the field table and the network kinds give filled in.
QString filledIn(const char *help)
{
    return QString::fromUtf8(help)
        .replace(QLatin1String("{length}"), QString::number(configstring::kLength))
        .replace(QLatin1String("{settings}"), QString::number(configstring::kFieldCount))
        .replace(QLatin1String("{network kinds}"), networkKindLines(kSummaryColumn))
        .replace(QLatin1String("{network schemes}"), networkSchemes());
}

}  // namespace

// Built on the first call and kept until the program ends, so the pointers findCommand returns
// into it stay valid.
const std::vector<Command> &commands()
{
    // clang-format off
    static const std::vector<Command> table{
        {"ports", "[--json]", "lista as portas seriais do sistema",
         nullptr, help::ports, "json", "", false, portsCommand},
        {"read", "PORTA [--out ARQUIVO.bk [--force]] [--json]", "lê as configurações da placa",
         nullptr, help::read, "json force", "out", true, readCommand},
        {"write", "PORTA [--file ARQUIVO.bk] [--set CHAVE=VALOR ...] [--keep CHAVE,...] [--verify]",
         "grava configurações na placa",
         "PORTA --file ARQUIVO.bk [--set CHAVE=VALOR ...] [--keep CHAVE,...]\n"
         "PORTA --set CHAVE=VALOR [--set CHAVE=VALOR ...] [--keep CHAVE,...]",
         help::write, "quiet dry-run verify no-backup", "file set keep", true, writeCommand},
        {"beep", "PORTA N", "faz a placa tocar o beep N (0 a 20)",
         nullptr, help::beep, "", "", true, beepCommand},
        // --no-wait is told among the help's options only.
        {"reset", "PORTA [--no-wait]", "reinicia a placa",
         "PORTA", help::reset, "no-wait", "", true, resetCommand},
        {"show", "ARQUIVO.bk [--json]", "mostra as configurações de um arquivo",
         nullptr, help::show, "json", "", false, showCommand},
        {"diff", "A.bk B.bk [--exit-code]",
         "mostra as configurações que diferem entre dois arquivos",
         nullptr, help::diff, "exit-code", "", false, diffCommand},
    };
    // clang-format on
    return table;
}

const Command *findCommand(const QString &name)
{
    for (const Command &command : commands()) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    // Names match exactly, case included; callers must check for null before using the result.
    return nullptr;
}

QStringList wordsOf(const Command &command)
{
    QStringList words;
    // Stops at the first part that opens an option or a group: "PORTA [--out ARQUIVO.bk [--force]]
    // [--json]" gives only "PORTA", and "[--json]" gives an empty list. A word placed after an
    // option would not be counted.
    for (const QString &part : QString::fromUtf8(command.synopsis).split(QLatin1Char(' '))) {
        if (part.startsWith(QLatin1Char('[')) || part.startsWith(QLatin1Char('('))
            || part.startsWith(QLatin1Char('-')))
            break;
        words << part;
    }
    return words;
}

QStringList flagsOf(const Command &command)
{
    QStringList names = optionNames(command.flags, command.talksToBoard, "verbose");
    if (command.talksToBoard)
        names << QStringLiteral("no-wake") << QStringLiteral("dtr-low")
              << QStringLiteral("rts-low");
    return names;
}

QStringList valuedOf(const Command &command)
{
    // For "read" this gives out, timeout and log; for "show", whose list is empty and which opens
    // no port, nothing.
    QStringList names = optionNames(command.valued, command.talksToBoard, "timeout");
    if (command.talksToBoard)
        names << QStringLiteral("log");
    return names;
}

QString programHelp()
{
    QString text = QString::fromUtf8(help::programIntro);
    for (const Command &command : commands()) {
        const QString entry = QLatin1String("  ") + QLatin1String(command.name) + QLatin1Char(' ')
            + QString::fromUtf8(command.synopsis);
        // The comparison is strict so that at least one blank precedes the summary: diff's entry
        // has 30 characters and gets one, while an entry of 31 would touch it and so moves the
        // summary to the next line.
        text += entry.size() < kSummaryColumn
            ? entry.leftJustified(kSummaryColumn)
            : entry + QLatin1Char('\n') + QString(kSummaryColumn, QLatin1Char(' '));
        text += QString::fromUtf8(command.summary) + QLatin1Char('\n');
    }
    // Only the notes are filled in; a placeholder put in the intro or a summary would be printed
    // as it stands.
    return text + filledIn(help::programNotes);
}

QString commandHelp(const Command &command)
{
    // A null usage falls back to the synopsis, which gives one line; write's usage gives two, and
    // only the first gets "Uso: ".
    const QStringList usage = QString::fromUtf8(command.usage ? command.usage : command.synopsis)
                                  .split(QLatin1Char('\n'));
    QString text;
    for (const QString &line : usage) {
        text += (text.isEmpty() ? QStringLiteral("Uso: ") : QStringLiteral("       "))
            + QLatin1String("tarvek-cli ") + QLatin1String(command.name) + QLatin1Char(' ') + line
            + QLatin1Char('\n');
    }
    return text + QLatin1Char('\n') + filledIn(command.help);
}

}  // namespace tarvekcli
