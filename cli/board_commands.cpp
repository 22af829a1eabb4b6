#include "cli/handlers.h"

#include "board/link.h"
#include "board/settings_values.h"
#include "cli/plan_write.h"
#include "cli/settings_io.h"
#include "rules/config_string.h"
#include "serial/port_address.h"
#include "serial/port_enumeration.h"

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

// With --verbose, the board's lines on standard error as they arrive, control characters
// shown as symbols. A line longer than what is kept of one is shown in pieces of that size.
void listenIfVerbose(board::Session &session, const Arguments &args, QTextStream &err)
{
    if (args.has(QStringLiteral("no-wake")))
        session.setWake(false);
    session.port().raiseDtr = !args.has(QStringLiteral("dtr-low"));
    session.port().raiseRts = !args.has(QStringLiteral("rts-low"));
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
    listenIfVerbose(session, args, err);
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

int writeCommand(const Arguments &args, const Context &context)
{
    QTextStream &out = context.out;
    QTextStream &err = context.err;
    const Timeouts &timeouts = context.timeouts;
    const bool fromFile = args.has(QStringLiteral("file"));
    const QStringList assignments = args.values.value(QStringLiteral("set"));
    if (fromFile == !assignments.isEmpty())
        return usageError(
            err, context.command,
            QString::fromUtf8("use --file ou --set (uma ou mais vezes), não os dois"));

    WriteRequest request;
    request.assignments = assignments;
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
    listenIfVerbose(session, args, err);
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
    if (const ExitStatus status = tell(err, session.send(QByteArray::fromStdString(config)),
                                       board::Sending::Configuration, device))
        return status;
    if (!args.has(QStringLiteral("quiet")))
        err << board::configurationSent() << Qt::endl;
    out.flush();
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
    listenIfVerbose(session, args, err);
    if (const ExitStatus status = openAndWaitForBoard(session, device, what, timeouts, err))
        return status;
    return tell(err, session.send(board::testBeepCommand(number.beep)), what, device);
}

int resetCommand(const Arguments &args, const Context &context)
{
    QTextStream &err = context.err;
    const Timeouts &timeouts = context.timeouts;

    const QString device = portName(args.words.first());
    const auto what = board::Sending::Reset;
    board::Session session(device, timeouts.writeMs);
    listenIfVerbose(session, args, err);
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
        return Done;
    // Done once the board has come back: it announces itself again after restarting.
    std::string line;
    return tell(err, session.waitForSettings(timeouts.readBackMs, line), what, device);
}

}  // namespace tarvekcli
