#include "cli/handlers.h"

#include "board/board_log.h"
#include "board/link.h"
#include "board/settings_values.h"
#include "cli/plan_write.h"
#include "cli/settings_io.h"
#include "rules/config_string.h"
#include "serial/port_address.h"
#include "serial/port_enumeration.h"
#include "settings/board_backups.h"
#include "settings/log_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <memory>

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
    case board::Outcome::ServerRefused:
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

// Opens the port and waits for the board to announce itself: opening restarts it, and what is
// sent while it restarts is lost. The window's commands, too, wait until it is linked. The
// board's configuration line, as it came, goes to line when asked for.
ExitStatus openAndWaitForBoard(board::Session &session, const QString &device, board::Sending what,
                               const Timeouts &timeouts, QTextStream &err,
                               std::string *line = nullptr)
{
    if (const ExitStatus status = tell(err, session.open(), what, device))
        return status;
    std::string announced;
    return tell(err, session.waitForSettings(timeouts.readBackMs, line ? *line : announced), what,
                device);
}

// Opens the port and reads the board's configuration string as it announces itself.
ExitStatus readBoard(board::Session &session, const QString &device, const Timeouts &timeouts,
                     std::string &config, BoardSettings &settings, QTextStream &err)
{
    // The outcome of reading is told as for sending the configuration, which it precedes.
    std::string line;
    if (const ExitStatus status = openAndWaitForBoard(
            session, device, board::Sending::Configuration, timeouts, err, &line))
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

// A --log file: the board's lines appended with their times, up to the console's bound a run.
struct BoardLog {
    std::unique_ptr<AppendFile> file;
    std::uint64_t written = 0;
    std::uint64_t bound = 0;
    bool full = false;
    QTextStream *err = nullptr;

    void add(std::int64_t when, const std::string &line)
    {
        if (!file || full)
            return;
        const QByteArray bytes = board::loggedLineBytes(when, line);
        if (written + std::uint64_t(bytes.size()) > bound) {
            // Said once, in the file and to the user: the rest of this run is not kept.
            full = true;
            file->append(board::loggedLineBytes(
                when,
                QString::fromUtf8("(registro interrompido: %1 bytes nesta execução)")
                    .arg(bound)
                    .toStdString()));
            *err << QString::fromUtf8("tarvek-cli: o registro chegou a %1 bytes nesta execução; o "
                                      "resto não foi guardado")
                        .arg(bound)
                 << Qt::endl;
            return;
        }
        if (!file->append(bytes)) {
            full = true;
            *err << QString::fromUtf8("tarvek-cli: o registro não pôde ser gravado") << Qt::endl;
            return;
        }
        written += std::uint64_t(bytes.size());
    }
};

// Opens --log's file before the port: a log that cannot be kept restarts no board.
ExitStatus openLog(const Arguments &args, const Context &context, std::shared_ptr<BoardLog> &log)
{
    if (!args.has(QStringLiteral("log")))
        return Done;
    log = std::make_shared<BoardLog>();
    log->bound = context.timeouts.logBytes;
    log->err = &context.err;
    try {
        log->file = std::make_unique<AppendFile>(args.value(QStringLiteral("log")));
    } catch (const FileError &failure) {
        tellFailure(context.err, failure);
        return NotLoadable;
    }
    return Done;
}

// The board's lines as they arrive: with --verbose on standard error, control characters
// shown as symbols; with --log in its file, each with the time its first byte came. A line
// longer than what is kept of one is told in pieces of that size; a line still unfinished when
// the command ends goes into the log as it is. The line options (--no-wake, --dtr-low,
// --rts-low) are set on the session here too, before it opens.
void listenToBoard(board::Session &session, const Arguments &args, QTextStream &err,
                   std::shared_ptr<BoardLog> log)
{
    if (args.has(QStringLiteral("no-wake")))
        session.setWake(false);
    session.port().raiseDtr = !args.has(QStringLiteral("dtr-low"));
    session.port().raiseRts = !args.has(QStringLiteral("rts-low"));
    const bool verbose = args.has(QStringLiteral("verbose"));
    if (!verbose && !log)
        return;
    // A network port's server says what it made of the line settings; a local port, what its
    // close threw away.
    if (verbose) {
        const QString from = parsePortAddress(session.port().Device).isNetwork()
            ? QStringLiteral("rede: ")
            : QStringLiteral("porta: ");
        QObject::connect(&session.port(), &TLazSerial::Notice, &session.port(),
                         [&err, from](QObject *, const QString &text) {
                             err << from << board::visibleText(text) << Qt::endl;
                         });
    }
    struct Pending {
        std::string line;
        std::int64_t started = 0;
        bool open = false;  // a line has begun
        bool cut = false;   // the line so far was shown because it was long
        LineBreaks breaks;
        std::shared_ptr<BoardLog> log;
        ~Pending()
        {
            if (log && open && !line.empty())
                log->add(started, line);
        }
    };
    auto pending = std::make_shared<Pending>();
    pending->log = log;
    const auto show = [pending, verbose, &err] {
        if (verbose)
            err << QStringLiteral("placa: ") << board::visibleText(pending->line) << Qt::endl;
        if (pending->log)
            pending->log->add(pending->started, pending->line);
        pending->line.clear();
        pending->open = false;
    };
    session.setListener([pending, show](const QByteArray &piece) {
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
        pending->breaks.scan(
            std::string_view(piece.constData(), size_t(piece.size())),
            [&](char c) {
                if (!pending->open) {
                    pending->open = true;
                    pending->started = now;
                }
                pending->line += c;
                if (pending->line.size() >= kKeptLineBytes) {
                    show();
                    pending->cut = true;
                }
            },
            [&] {
                if (!pending->open)
                    pending->started = now;
                if (!pending->line.empty() || !pending->cut)
                    show();
                pending->cut = false;
                pending->open = false;
            });
    });
}

// A refused write: nothing is sent.
int refuse(const WritePlan &plan, const Context &context)
{
    if (plan.status == UsageError)
        return usageError(context.err, context.command, plan.refusal);
    context.err << plan.refusal << Qt::endl;
    return plan.status;
}

}  // namespace

int readCommand(const Arguments &args, const Context &context)
{
    QTextStream &out = context.out;
    QTextStream &err = context.err;
    const Timeouts &timeouts = context.timeouts;

    const QString device = portName(args.words.first());
    board::Session session(device, timeouts.writeMs);
    std::shared_ptr<BoardLog> log;
    if (const ExitStatus status = openLog(args, context, log))
        return status;
    listenToBoard(session, args, err, log);
    std::string config;
    BoardSettings settings;
    if (const ExitStatus status = readBoard(session, device, timeouts, config, settings, err))
        return status;
    // Saved before anything is printed: a reader that goes away (a pipe to "true") must not
    // cost the backup.
    if (args.has(QStringLiteral("out"))) {
        try {
            WriteConfigFile(args.value(QStringLiteral("out")), QByteArray::fromStdString(config),
                            args.has(QStringLiteral("force")) ? ReadOnlyFiles::Replace
                                                              : ReadOnlyFiles::Refuse);
        } catch (const FileError &failure) {
            tellFailure(err, failure);
            if (dynamic_cast<const ReadOnlyFileError *>(&failure))
                err << QString::fromUtf8("Use --force para substituí-lo.") << Qt::endl;
            printSettings(out, settings, args.has(QStringLiteral("json")));
            return NotLoadable;
        }
    }
    printSettings(out, settings, args.has(QStringLiteral("json")));
    return Done;
}

namespace {

// The fields named by --keep, given once or more, each a list split by commas.
QStringList keptKeys(const Arguments &args)
{
    QStringList keys;
    for (const QString &value : args.values.value(QStringLiteral("keep"))) {
        for (const QString &key : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
            keys << key.trimmed();
    }
    return keys;
}

// The board's settings as they came, in a new file of the backup folder, before anything is
// sent: a write that cannot be undone is not made.
ExitStatus keepBoardSettings(const std::string &fromBoard, const Arguments &args, QTextStream &err)
{
    if (args.has(QStringLiteral("no-backup")))
        return Done;
    try {
        const QString path = WriteBoardBackup(QByteArray::fromStdString(fromBoard));
        if (args.has(QStringLiteral("verbose")))
            err << QString::fromUtf8("cópia das configurações da placa: ")
                << QDir::toNativeSeparators(path) << Qt::endl;
        return Done;
    } catch (const FileError &failure) {
        err << QString::fromUtf8("Nada foi enviado: as configurações atuais da placa não puderam "
                                 "ser guardadas antes da gravação.")
            << Qt::endl;
        tellFailure(err, failure);
        err << QString::fromUtf8("Use --no-backup para gravar sem guardá-las.") << Qt::endl;
        return NoBackup;
    }
}

// After a write: the board is reset and its greeting read as "read" reads it; its settings
// must be the bytes sent. What differs goes to standard output as "diff" prints it.
ExitStatus verifyWrite(board::Session &session, const std::string &sent, const QString &device,
                       const Arguments &args, const Context &context)
{
    QTextStream &out = context.out;
    QTextStream &err = context.err;
    if (const ExitStatus status =
            tell(err, session.send(board::kResetCommand), board::Sending::Reset, device))
        return status;
    std::string line;
    if (const ExitStatus status =
            tell(err, session.waitForSettings(context.timeouts.readBackMs, line),
                 board::Sending::Reset, device))
        return status;
    const std::string back = line.substr(0, configstring::kLength);
    const bool quiet = args.has(QStringLiteral("quiet"));
    if (back == sent) {
        if (!quiet)
            err << QString::fromUtf8("Conferido: a placa voltou com as configurações enviadas.")
                << Qt::endl;
        return Done;
    }
    err << QString::fromUtf8("A placa voltou com configurações diferentes das enviadas:")
        << Qt::endl;
    BoardSettings onBoard;
    try {
        onBoard = configstring::parse(back);
    } catch (const configstring::ConversionError &failure) {
        tellFailure(err, failure.what());
    }
    QStringList lines = board::settingDifferences(configstring::parse(sent), onBoard);
    if (lines.isEmpty())
        lines << QString::fromUtf8("enviado: ") + QString::fromStdString(sent)
              << QString::fromUtf8("na placa: ") + QString::fromStdString(back);
    for (const QString &difference : lines)
        out << board::visibleText(difference) << '\n';
    out.flush();
    return NotKept;
}

}  // namespace

int writeCommand(const Arguments &args, const Context &context)
{
    QTextStream &out = context.out;
    QTextStream &err = context.err;
    const Timeouts &timeouts = context.timeouts;
    const bool fromFile = args.has(QStringLiteral("file"));
    const QStringList assignments = args.values.value(QStringLiteral("set"));
    if (!fromFile && assignments.isEmpty())
        return usageError(err, context.command,
                          QString::fromUtf8("use --file, --set (uma ou mais vezes) ou os dois"));
    if (args.has(QStringLiteral("verify")) && args.has(QStringLiteral("dry-run")))
        return usageError(err, context.command,
                          QString::fromUtf8("--verify confere uma gravação; --dry-run não grava"));

    WriteRequest request;
    request.assignments = assignments;
    request.kept = keptKeys(args);
    if (fromFile) {
        QByteArray file;
        BoardSettings loaded;
        if (!loadSettingsFile(args.value(QStringLiteral("file")), loaded, err, &file))
            return NotLoadable;
        request.file = file.toStdString();
    }
    // Everything that can be judged without the board is, before the port is opened: opening
    // it restarts the board.
    if (const WritePlan judged = checkWrite(request); !judged.sends())
        return refuse(judged, context);

    const QString device = portName(args.words.first());
    board::Session session(device, timeouts.writeMs);
    std::shared_ptr<BoardLog> log;
    if (const ExitStatus status = openLog(args, context, log))
        return status;
    listenToBoard(session, args, err, log);
    std::string fromBoardConfig;
    BoardSettings fromBoard;
    if (const ExitStatus status =
            readBoard(session, device, timeouts, fromBoardConfig, fromBoard, err))
        return status;
    const WritePlan plan = planWrite(request, fromBoardConfig);
    if (!plan.sends())
        return refuse(plan, context);
    const std::string &config = plan.config;
    if (args.has(QStringLiteral("dry-run"))) {
        // What diff would print between the board and what would go, then the bytes.
        for (const QString &line :
             board::settingDifferences(fromBoard, configstring::parse(config)))
            out << board::visibleText(line) << '\n';
        out << board::visibleText(config) << '\n';
        out.flush();
        return Done;
    }
    if (const ExitStatus status = keepBoardSettings(fromBoardConfig, args, err))
        return status;
    if (const ExitStatus status = tell(err, session.send(QByteArray::fromStdString(config)),
                                       board::Sending::Configuration, device))
        return status;
    // Without --verify the port closes here, and the configuration has gone only once the line
    // has emptied: a tail thrown away at the close is a failed send, not a success.
    const bool verify = args.has(QStringLiteral("verify"));
    if (!verify)
        if (const ExitStatus status =
                tell(err, session.close(), board::Sending::Configuration, device))
            return status;
    if (!args.has(QStringLiteral("quiet")))
        err << board::configurationSent() << Qt::endl;
    out.flush();
    if (verify)
        return verifyWrite(session, config, device, args, context);
    return Done;
}

int beepCommand(const Arguments &args, const Context &context)
{
    QTextStream &err = context.err;
    const Timeouts &timeouts = context.timeouts;
    BoardSettings number;
    const QString why = board::applyAssignment(number, QStringLiteral("beep=") + args.words.at(1));
    if (!why.isEmpty())
        return usageError(
            err, context.command,
            QString::fromUtf8("número de beep inválido: \"%1\" (0 a 20)").arg(args.words.at(1)));

    const QString device = portName(args.words.first());
    const auto what = board::Sending::TestBeep;
    board::Session session(device, timeouts.writeMs);
    std::shared_ptr<BoardLog> log;
    if (const ExitStatus status = openLog(args, context, log))
        return status;
    listenToBoard(session, args, err, log);
    if (const ExitStatus status = openAndWaitForBoard(session, device, what, timeouts, err))
        return status;
    if (const ExitStatus status =
            tell(err, session.send(board::testBeepCommand(number.beep)), what, device))
        return status;
    // The command has reached the board once the line has emptied, at the close.
    return tell(err, session.close(), what, device);
}

int resetCommand(const Arguments &args, const Context &context)
{
    QTextStream &err = context.err;
    const Timeouts &timeouts = context.timeouts;

    const QString device = portName(args.words.first());
    const auto what = board::Sending::Reset;
    board::Session session(device, timeouts.writeMs);
    std::shared_ptr<BoardLog> log;
    if (const ExitStatus status = openLog(args, context, log))
        return status;
    listenToBoard(session, args, err, log);
    // Behind a network server the connection may not restart the board (a bridge that keeps
    // its line open), and a board that does not answer is what a reset is for: it goes at
    // once. On a local port the open restarts the board, which loses what comes before its
    // greeting.
    const bool atOnce = parsePortAddress(device).isNetwork();
    if (atOnce) {
        session.setWake(false);
        if (const ExitStatus status = tell(err, session.open(), what, device))
            return status;
    } else if (const ExitStatus status =
                   openAndWaitForBoard(session, device, what, timeouts, err)) {
        return status;
    }
    if (const ExitStatus status = tell(err, session.send(board::kResetCommand), what, device))
        return status;
    if (args.has(QStringLiteral("no-wait")))
        return tell(err, session.close(), what, device);
    // Done once the board has come back: it announces itself again after restarting.
    std::string line;
    return tell(err, session.waitForSettings(timeouts.readBackMs, line), what, device);
}

}  // namespace tarvekcli
