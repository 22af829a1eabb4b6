#include "cli/commands.h"

#include "board/link.h"
#include "board/settings_values.h"
#include "cli/help_texts.h"
#include "rules/config_string.h"
#include "serial/port_address.h"
#include "serial/port_enumeration.h"
#include "settings/config_file_io.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <memory>
#include <optional>

namespace tarvekcli {

namespace {

using configstring::BoardSettings;

// What a script reads of an outcome.
ExitStatus statusFor(board::Outcome outcome)
{
    switch (outcome) {
    case board::Outcome::Done:
        return Done;
    case board::Outcome::Refused:
        return NotLoadable;
    case board::Outcome::OpenFailed:
        return PortNotOpened;
    case board::Outcome::NoAnswer:
        return NoAnswer;
    case board::Outcome::Lost:
        return PortLost;
    case board::Outcome::WriteFailed:
        return SendFailed;
    }
    return SendFailed;
}

// The outcome's message, in the window's words, and its exit status.
ExitStatus tell(QTextStream &err, const board::Result &result, board::Sending what,
                const QString &device)
{
    if (!result.ok())
        err << board::messageFor(result, what, device) << Qt::endl;
    return statusFor(result.outcome);
}

// A command's arguments, taken apart: words in order, and the options' values.
struct Arguments {
    QStringList words;
    QHash<QString, QStringList> values;  // every value of each option, in order
    bool help = false;

    bool has(const QString &option) const { return values.contains(option); }
    QString value(const QString &option) const { return values.value(option).value(0); }
};

// Options are "--name", "--name value" or "--name=value"; "--" ends them.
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

int showHelp(QTextStream &out, const char *text)
{
    out << QString::fromUtf8(text);
    out.flush();
    return Done;
}

QString wrongCount(const char *expected)
{
    return QString::fromUtf8("argumentos errados: espera-se %1").arg(QString::fromUtf8(expected));
}

// What a command takes: its options, how many words, and its help.
struct Syntax {
    const char *name;
    QStringList flags;   // options without a value
    QStringList valued;  // options with a value
    int words;           // how many words besides the options
    const char *expected;
    const char *help;
};

// The command's arguments; or nothing, and the status that ends the command at once (a usage
// error, or its help shown).
std::optional<Arguments> takeArguments(const QStringList &arguments, const Syntax &syntax,
                                       QTextStream &out, QTextStream &err, int &status)
{
    const QString command = QString::fromLatin1(syntax.name);
    QString error;
    auto args = splitArguments(arguments, syntax.flags, syntax.valued, error);
    if (!args) {
        status = usageError(err, command, error);
        return std::nullopt;
    }
    if (args->help) {
        status = showHelp(out, syntax.help);
        return std::nullopt;
    }
    if (args->words.size() != syntax.words) {
        status = usageError(err, command, wrongCount(syntax.expected));
        return std::nullopt;
    }
    return args;
}

// A failure's message as the window's failure box begins it.
void tellFailure(QTextStream &err, const char *message)
{
    QString text = board::visibleText(QString::fromUtf8(message));
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    err << text << Qt::endl;
}

// A file's failure: its own text as the failure box begins it, then its cause on a line of
// its own.
void tellFailure(QTextStream &err, const FileError &failure)
{
    tellFailure(err, failure.message().c_str());
    if (!failure.cause().empty())
        err << board::visibleText(QString::fromStdString(failure.cause())) << '.' << Qt::endl;
}

void tellRefusal(QTextStream &err, configstring::Refusal why, const std::string &config = {})
{
    err << QString::fromStdString(configstring::refusalText(why, config)) << Qt::endl;
}

std::string_view bytesOf(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

// A settings file as the window loads it; false (and the window's message) when it cannot.
bool loadSettingsFile(const QString &fileName, BoardSettings &settings, QTextStream &err,
                      std::string *configOut = nullptr)
{
    try {
        // Folders, devices and pipes are refused unopened: reading a pipe could block.
        qint64 size = 0;
        const QByteArray bytes = ReadConfigFile(fileName, &size);
        settings = configstring::parse(bytesOf(bytes));
        // A damaged file may still load (a short one reads its missing flags as off): say so.
        if (size != configstring::kLength)
            err << QString::fromUtf8("Aviso: %1 tem %2 bytes, não os 32 de uma configuração.")
                       .arg(board::visibleText(QDir::toNativeSeparators(fileName)))
                       .arg(size)
                << Qt::endl;
        if (configOut)
            *configOut = bytes.left(configstring::kLength).toStdString();
        return true;
    } catch (const FileError &failure) {
        tellFailure(err, failure);
    } catch (const configstring::ConversionError &failure) {
        tellFailure(err, failure.what());
    }
    return false;
}

void printSettings(QTextStream &out, const BoardSettings &settings, bool json)
{
    if (json) {
        out << QString::fromUtf8(
            QJsonDocument(board::settingsJson(settings)).toJson(QJsonDocument::Indented));
    } else {
        for (const QString &line : board::settingLines(settings))
            out << board::visibleText(line) << '\n';
    }
    out.flush();
}

QString usbNumber(std::optional<quint16> id)
{
    return id ? QStringLiteral("%1").arg(*id, 4, 16, QLatin1Char('0')) : QStringLiteral("????");
}

// Opens the port and reads the board's configuration string as it announces itself.
ExitStatus readBoard(board::Session &session, const QString &device, const Timeouts &timeouts,
                     std::string &config, BoardSettings &settings, QTextStream &err)
{
    // The outcome of reading is told as for sending the configuration, which it precedes.
    const auto what = board::Sending::Configuration;
    if (const ExitStatus status = tell(err, session.open(), what, device))
        return status;
    std::string line;
    if (const ExitStatus status =
            tell(err, session.waitForSettings(timeouts.readBackMs, line), what, device))
        return status;
    config = line.substr(0, configstring::kLength);
    try {
        settings = configstring::parse(config);
    } catch (const configstring::ConversionError &failure) {
        tellFailure(err, failure.what());
        return NotLoadable;
    }
    return Done;
}

// A relative name that names a file here is that file (a link made for the board, say);
// otherwise the name goes to the serial layer as given ("ttyUSB0", "COM3").
QString portName(const QString &given)
{
#ifdef Q_OS_WIN
    // A COMn name is the port in any case and in any folder.
    if (!WindowsComName(given).isEmpty())
        return given;
#endif
    if (parsePortAddress(given).isNetwork())
        return given;
    const QFileInfo here(given);
    return here.isRelative() && here.exists() ? here.absoluteFilePath() : given;
}

// With --verbose, the board's lines on standard error as they arrive, control characters
// shown as symbols. A line longer than what is kept of one is shown in pieces of that size.
void listenIfVerbose(board::Session &session, const Arguments &args, QTextStream &err)
{
    if (!args.has(QStringLiteral("verbose")))
        return;
    // A network port's server says what it made of the line settings.
    QObject::connect(&session.port(), &TLazSerial::Notice, &session.port(),
                     [&err](QObject *, const QString &text) {
                         err << QStringLiteral("rede: ") << board::visibleText(text) << Qt::endl;
                     });
    struct Pending {
        std::string line;
        bool cut = false;  // the line so far was shown because it was long
        LineBreaks breaks;
    };
    auto pending = std::make_shared<Pending>();
    const auto show = [pending, &err] {
        err << QStringLiteral("placa: ") << board::visibleText(pending->line) << Qt::endl;
        pending->line.clear();
    };
    session.setListener([pending, show](const QByteArray &piece) {
        pending->breaks.scan(
            std::string_view(piece.constData(), size_t(piece.size())),
            [&](char c) {
                pending->line += c;
                if (pending->line.size() >= kKeptLineBytes) {
                    show();
                    pending->cut = true;
                }
            },
            [&] {
                if (!pending->line.empty() || !pending->cut)
                    show();
                pending->cut = false;
            });
    });
}

// --timeout SECONDS: how long the board is given to announce itself; false for a bad value.
bool takeTimeout(const Arguments &args, Timeouts &timeouts, QTextStream &err,
                 const QString &command)
{
    if (!args.has(QStringLiteral("timeout")))
        return true;
    const QString value = args.value(QStringLiteral("timeout"));
    bool ok = false;
    const int seconds = value.toInt(&ok);
    if (!ok || seconds < 1 || seconds > 3600) {
        usageError(err, command,
                   QString::fromUtf8("valor inválido para --timeout: \"%1\" (1 a 3600 segundos)")
                       .arg(board::visibleText(value)));
        return false;
    }
    timeouts.readBackMs = seconds * 1000;
    return true;
}

// Opens the port and waits for the board to announce itself: opening restarts it, and what is
// sent while it restarts is lost. The window's commands, too, wait until it is linked.
ExitStatus openAndWaitForBoard(board::Session &session, const QString &device, board::Sending what,
                               const Timeouts &timeouts, QTextStream &err)
{
    if (const ExitStatus status = tell(err, session.open(), what, device))
        return status;
    std::string line;
    return tell(err, session.waitForSettings(timeouts.readBackMs, line), what, device);
}

int portsCommand(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    int ended = Done;
    const auto args =
        takeArguments(arguments, {"ports", {QStringLiteral("json")}, {}, 0, "nenhum", help::ports},
                      out, err, ended);
    if (!args)
        return ended;

    if (args->has(QStringLiteral("json"))) {
        QJsonArray ports;
        for (const SerialPortRecord &port : ListSerialPorts()) {
            QJsonObject entry{{QStringLiteral("device"), port.name},
                              {QStringLiteral("description"), port.description},
                              {QStringLiteral("manufacturer"), port.manufacturer},
                              {QStringLiteral("serial_number"), port.serialNumber}};
            entry.insert(QStringLiteral("vendor_id"),
                         port.vendorId ? QJsonValue(usbNumber(port.vendorId)) : QJsonValue());
            entry.insert(QStringLiteral("product_id"),
                         port.productId ? QJsonValue(usbNumber(port.productId)) : QJsonValue());
            ports.append(entry);
        }
        out << QString::fromUtf8(QJsonDocument(ports).toJson(QJsonDocument::Indented));
        out.flush();
        return Done;
    }
    for (const SerialPortRecord &port : ListSerialPorts()) {
        QStringList facts;
        for (const QString &fact : {port.description, port.manufacturer, port.serialNumber}) {
            if (!fact.isEmpty())
                facts << fact;
        }
        if (port.vendorId || port.productId)
            facts << usbNumber(port.vendorId) + QLatin1Char(':') + usbNumber(port.productId);
        out << board::visibleText(port.name) << '\t'
            << board::visibleText(facts.join(QLatin1String(", "))) << '\n';
    }
    out.flush();
    return Done;
}

int readCommand(const QStringList &arguments, QTextStream &out, QTextStream &err,
                const Timeouts &given)
{
    int ended = Done;
    const auto args =
        takeArguments(arguments,
                      {"read",
                       {QStringLiteral("json"), QStringLiteral("verbose"), QStringLiteral("force")},
                       {QStringLiteral("out"), QStringLiteral("timeout")},
                       1,
                       "PORTA",
                       help::read},
                      out, err, ended);
    if (!args)
        return ended;
    Timeouts timeouts = given;
    if (!takeTimeout(*args, timeouts, err, QStringLiteral("read")))
        return UsageError;

    const QString device = portName(args->words.first());
    board::Session session(device, timeouts.writeMs);
    listenIfVerbose(session, *args, err);
    std::string config;
    BoardSettings settings;
    if (const ExitStatus status = readBoard(session, device, timeouts, config, settings, err))
        return status;
    // Saved before anything is printed: a reader that goes away (a pipe to "true") must not
    // cost the backup.
    if (args->has(QStringLiteral("out"))) {
        try {
            WriteConfigFile(args->value(QStringLiteral("out")), QByteArray::fromStdString(config),
                            args->has(QStringLiteral("force")) ? ReadOnlyFiles::Replace
                                                               : ReadOnlyFiles::Refuse);
        } catch (const FileError &failure) {
            tellFailure(err, failure);
            if (dynamic_cast<const ReadOnlyFileError *>(&failure))
                err << QString::fromUtf8("Use --force para substituí-lo.") << Qt::endl;
            printSettings(out, settings, args->has(QStringLiteral("json")));
            return NotLoadable;
        }
    }
    printSettings(out, settings, args->has(QStringLiteral("json")));
    return Done;
}

int writeCommand(const QStringList &arguments, QTextStream &out, QTextStream &err,
                 const Timeouts &given)
{
    int ended = Done;
    const auto args = takeArguments(
        arguments,
        {"write",
         {QStringLiteral("verbose"), QStringLiteral("quiet"), QStringLiteral("dry-run")},
         {QStringLiteral("file"), QStringLiteral("set"), QStringLiteral("timeout")},
         1,
         "PORTA",
         help::write},
        out, err, ended);
    if (!args)
        return ended;
    Timeouts timeouts = given;
    if (!takeTimeout(*args, timeouts, err, QStringLiteral("write")))
        return UsageError;
    const bool fromFile = args->has(QStringLiteral("file"));
    const QStringList assignments = args->values.value(QStringLiteral("set"));
    if (fromFile == !assignments.isEmpty())
        return usageError(
            err, QStringLiteral("write"),
            QString::fromUtf8("use --file ou --set (uma ou mais vezes), não os dois"));

    // Everything that can be judged without the board is, before the port is opened: opening
    // it restarts the board.
    std::string fileConfig;
    BoardSettings wanted;
    if (fromFile) {
        if (!loadSettingsFile(args->value(QStringLiteral("file")), wanted, err, &fileConfig))
            return NotLoadable;
        if (const auto why = configstring::checkPassword(wanted.password);
            why != configstring::Refusal::None) {
            tellRefusal(err, why);
            return NotLoadable;
        }
        // The file's bytes go as they are, so they must be whole and fit the board.
        if (const auto why = configstring::checkOutgoing(fileConfig);
            why != configstring::Refusal::None) {
            tellRefusal(err, why, fileConfig);
            return NotLoadable;
        }
        if (const QString why = board::configurationCharacterRefusal(fileConfig); !why.isEmpty()) {
            err << why << Qt::endl;
            return NotLoadable;
        }
    } else {
        for (const QString &assignment : assignments) {
            if (const QString why = board::assignmentCharacterRefusal(assignment); !why.isEmpty()) {
                err << why << Qt::endl;
                return NotLoadable;
            }
            const QString why = board::applyAssignment(wanted, assignment);
            if (!why.isEmpty())
                return usageError(err, QStringLiteral("write"), board::visibleText(why));
            if (assignment.startsWith(QLatin1String("dtmf_password="))
                && configstring::checkPassword(wanted.password) != configstring::Refusal::None) {
                tellRefusal(err, configstring::Refusal::PasswordLength);
                return NotLoadable;
            }
        }
    }

    const QString device = portName(args->words.first());
    board::Session session(device, timeouts.writeMs);
    listenIfVerbose(session, *args, err);
    std::string config;
    BoardSettings fromBoard;
    if (const ExitStatus status = readBoard(session, device, timeouts, config, fromBoard, err))
        return status;

    if (fromFile) {
        config = fileConfig;
    } else {
        // Only the named fields change: every other byte goes back as the board sent it, even
        // a value that the window's lists and ranges do not hold.
        BoardSettings changed = fromBoard;
        for (const QString &assignment : assignments)
            board::applyAssignment(changed, assignment);
        for (const QString &assignment : assignments) {
            const QString key = assignment.left(assignment.indexOf(QLatin1Char('=')));
            config = board::withField(config, *board::settingForKey(key.toStdString()), changed);
        }
        if (const auto why = configstring::checkOutgoing(config);
            why != configstring::Refusal::None) {
            tellRefusal(err, why, config);
            return NotLoadable;
        }
    }
    if (args->has(QStringLiteral("dry-run"))) {
        // What diff would print between the board and what would go, then the bytes.
        for (const QString &line :
             board::settingDifferences(fromBoard, configstring::parse(config)))
            out << board::visibleText(line) << '\n';
        out << board::visibleText(config) << '\n';
        out.flush();
        return Done;
    }
    if (const ExitStatus status = tell(err, session.send(QByteArray::fromStdString(config)),
                                       board::Sending::Configuration, device))
        return status;
    if (!args->has(QStringLiteral("quiet")))
        err << board::configurationSent() << Qt::endl;
    out.flush();
    return Done;
}

int beepCommand(const QStringList &arguments, QTextStream &out, QTextStream &err,
                const Timeouts &given)
{
    int ended = Done;
    const auto args = takeArguments(arguments,
                                    {"beep",
                                     {QStringLiteral("verbose")},
                                     {QStringLiteral("timeout")},
                                     2,
                                     "PORTA N",
                                     help::beep},
                                    out, err, ended);
    if (!args)
        return ended;
    Timeouts timeouts = given;
    if (!takeTimeout(*args, timeouts, err, QStringLiteral("beep")))
        return UsageError;
    BoardSettings number;
    const QString why = board::applyAssignment(number, QStringLiteral("beep=") + args->words.at(1));
    if (!why.isEmpty())
        return usageError(
            err, QStringLiteral("beep"),
            QString::fromUtf8("número de beep inválido: \"%1\" (0 a 20)").arg(args->words.at(1)));

    const QString device = portName(args->words.first());
    const auto what = board::Sending::TestBeep;
    board::Session session(device, timeouts.writeMs);
    listenIfVerbose(session, *args, err);
    if (const ExitStatus status = openAndWaitForBoard(session, device, what, timeouts, err))
        return status;
    return tell(err, session.send(board::testBeepCommand(number.beep)), what, device);
}

int resetCommand(const QStringList &arguments, QTextStream &out, QTextStream &err,
                 const Timeouts &given)
{
    int ended = Done;
    const auto args = takeArguments(arguments,
                                    {"reset",
                                     {QStringLiteral("no-wait"), QStringLiteral("verbose")},
                                     {QStringLiteral("timeout")},
                                     1,
                                     "PORTA",
                                     help::reset},
                                    out, err, ended);
    if (!args)
        return ended;
    Timeouts timeouts = given;
    if (!takeTimeout(*args, timeouts, err, QStringLiteral("reset")))
        return UsageError;

    const QString device = portName(args->words.first());
    const auto what = board::Sending::Reset;
    board::Session session(device, timeouts.writeMs);
    listenIfVerbose(session, *args, err);
    if (const ExitStatus status = openAndWaitForBoard(session, device, what, timeouts, err))
        return status;
    if (const ExitStatus status = tell(err, session.send(board::kResetCommand), what, device))
        return status;
    if (args->has(QStringLiteral("no-wait")))
        return Done;
    // Done once the board has come back: it announces itself again after restarting.
    std::string line;
    return tell(err, session.waitForSettings(timeouts.readBackMs, line), what, device);
}

int showCommand(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    int ended = Done;
    const auto args = takeArguments(
        arguments, {"show", {QStringLiteral("json")}, {}, 1, "ARQUIVO.bk", help::show}, out, err,
        ended);
    if (!args)
        return ended;

    BoardSettings settings;
    if (!loadSettingsFile(args->words.first(), settings, err))
        return NotLoadable;
    printSettings(out, settings, args->has(QStringLiteral("json")));
    return Done;
}

int diffCommand(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    int ended = Done;
    const auto args = takeArguments(
        arguments, {"diff", {QStringLiteral("exit-code")}, {}, 2, "A.bk B.bk", help::diff}, out,
        err, ended);
    if (!args)
        return ended;

    BoardSettings from, to;
    if (!loadSettingsFile(args->words.at(0), from, err)
        || !loadSettingsFile(args->words.at(1), to, err))
        return NotLoadable;
    const QStringList differences = board::settingDifferences(from, to);
    for (const QString &line : differences)
        out << board::visibleText(line) << '\n';
    out.flush();
    return args->has(QStringLiteral("exit-code")) && !differences.isEmpty() ? Different : Done;
}

}  // namespace

int runCommandLine(const QStringList &arguments, QTextStream &out, QTextStream &err,
                   const Timeouts &timeouts)
{
    if (arguments.isEmpty()) {
        err << QString::fromUtf8(help::program);
        return UsageError;
    }
    const QString command = arguments.first();
    const QStringList rest = arguments.mid(1);
    if (command == QLatin1String("help") && rest.size() == 1) {
        static const QHash<QString, const char *> texts{
            {QStringLiteral("ports"), help::ports}, {QStringLiteral("read"), help::read},
            {QStringLiteral("write"), help::write}, {QStringLiteral("beep"), help::beep},
            {QStringLiteral("reset"), help::reset}, {QStringLiteral("show"), help::show},
            {QStringLiteral("diff"), help::diff},
        };
        if (const char *text = texts.value(rest.first()))
            return showHelp(out, text);
        return usageError(
            err, QString(),
            QString::fromUtf8("comando desconhecido: %1").arg(board::visibleText(rest.first())));
    }
    if (command == QLatin1String("--help") || command == QLatin1String("-h")
        || command == QLatin1String("help"))
        return showHelp(out, help::program);
    if (command == QLatin1String("--version")) {
        out << "tarvek-cli " << TARVEK_VERSION << Qt::endl;
        return Done;
    }
    if (command == QLatin1String("ports"))
        return portsCommand(rest, out, err);
    if (command == QLatin1String("read"))
        return readCommand(rest, out, err, timeouts);
    if (command == QLatin1String("write"))
        return writeCommand(rest, out, err, timeouts);
    if (command == QLatin1String("beep"))
        return beepCommand(rest, out, err, timeouts);
    if (command == QLatin1String("reset"))
        return resetCommand(rest, out, err, timeouts);
    if (command == QLatin1String("show"))
        return showCommand(rest, out, err);
    if (command == QLatin1String("diff"))
        return diffCommand(rest, out, err);
    return usageError(
        err, QString(),
        QString::fromUtf8("comando desconhecido: %1").arg(board::visibleText(command)));
}

}  // namespace tarvekcli
