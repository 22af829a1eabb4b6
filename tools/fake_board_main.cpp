// Plays the repeater controller board on a pseudo-terminal until interrupted, so the tool can
// be tried without hardware: start it, then choose the printed port in the tool.

#include "fake_board.h"

#include "rules/config_string.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <unistd.h>

namespace {

// Runs a simulated board from the command line: options are parsed first, then applied to one
// FakeBoard, and from then on the Qt event loop does everything. Two sources feed that loop: the
// board's signals, which are logged to standard output, and a notifier on standard input, which
// turns typed words into calls on the same board. Bytes from the peer pass through the escaping
// function here, so that control and non-ASCII bytes stay readable on one log line. Unknown
// commands and start-up problems go to standard error, apart from the log.
QString visible(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes) {
        // Plain char may be signed, and a byte such as 0xE9 would then be negative and fail the
        // range tests below as intended for 0 to 255. As unsigned it is 233, at or above 0x7F, and
        // prints as \xe9; the bell byte 7 prints as \x07.
        const auto u = static_cast<unsigned char>(c);
        if (u == '\r')
            out += QLatin1String("\\r");
        else if (u == '\n')
            out += QLatin1String("\\n");
        else if (u < 0x20 || u >= 0x7F)
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += QLatin1Char(c);
    }
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fake-board"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated repeater controller board on a pseudo-terminal.\n"
                       "Commands on standard input: announce, rest, stall, unstall, stream, "
                       "unstream, hangup, quit."));
    parser.addHelpOption();
    const QCommandLineOption configOption(
        QStringLiteral("config"),
        QStringLiteral("%1-byte configuration to report.").arg(configstring::kLength),
        QStringLiteral("text"));
    const QCommandLineOption silentOption(QStringLiteral("silent"),
                                          QStringLiteral("Never speak on its own."));
    const QCommandLineOption shortOption(
        QStringLiteral("short"),
        QStringLiteral("Send only this many bytes of the third line "
                       "(\"rest\" on standard input sends the rest)."),
        QStringLiteral("bytes"));
    const QCommandLineOption slowOption(QStringLiteral("slow"),
                                        QStringLiteral("Send 3 bytes every 20 ms."));
    const QCommandLineOption malformedOption(
        QStringLiteral("malformed"),
        QStringLiteral("Report a beacon interval that is not a number."));
    const QCommandLineOption stallOption(QStringLiteral("stall"),
                                         QStringLiteral("Never read what the tool sends."));
    const QCommandLineOption delayOption(
        QStringLiteral("delay"),
        QStringLiteral("Milliseconds from the open to the greeting "
                       "(default 50)."),
        QStringLiteral("ms"));
    const QCommandLineOption streamOption(
        QStringLiteral("stream"),
        QStringLiteral("Send this many bytes without a line end before the greeting, as fast as "
                       "the line takes them (\"endless\": never stop)."),
        QStringLiteral("bytes"));
    const QCommandLineOption adoptOption(
        QStringLiteral("adopt"),
        QStringLiteral("Keep each 32-byte configuration the tool sends and report it from then "
                       "on, as a real board does (without it, the board always reports the one "
                       "it started with)."));
    parser.addOptions({configOption, silentOption, shortOption, slowOption, malformedOption,
                       stallOption, delayOption, streamOption, adoptOption});
    // Ends the process itself on --help or an unknown option, so the board is not yet created at
    // that point.
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);

    FakeBoard board;
    if (!board.isValid()) {
        err << "fake-board: " << board.errorString() << Qt::endl;
        return 1;
    }
    if (parser.isSet(configOption)) {
        const QByteArray config = parser.value(configOption).toLatin1();
        // A wrong length only draws a warning and the value is still used, so odd configurations
        // can be tried. toLatin1 gives one byte per character, which makes this size a count of
        // characters.
        if (config.size() != configstring::kLength)
            err << "fake-board: warning: the configuration has " << config.size() << " bytes, not "
                << configstring::kLength << Qt::endl;
        board.setConfig(config);
    }
    board.setSilent(parser.isSet(silentOption));
    board.setSlow(parser.isSet(slowOption));
    board.setMalformed(parser.isSet(malformedOption));
    board.setStalled(parser.isSet(stallOption));
    board.setAdopting(parser.isSet(adoptOption));
    // Called only when the option is given, so that the board otherwise keeps its own default.
    // Text that is not a number becomes 0.
    if (parser.isSet(shortOption))
        board.setShortThirdLine(parser.value(shortOption).toInt());
    if (parser.isSet(delayOption))
        board.setAnnounceDelay(parser.value(delayOption).toInt());
    if (parser.isSet(streamOption)) {
        const QString bytes = parser.value(streamOption);
        // -1 stands for a stream without end. Other text is read as a byte count, and 0, also the
        // result for text that is no number, is what "unstream" passes to stop.
        board.setStreaming(bytes == QLatin1String("endless") ? -1 : bytes.toLongLong());
    }

    QObject::connect(&board, &FakeBoard::peerOpened, [&] { out << "port opened" << Qt::endl; });
    QObject::connect(&board, &FakeBoard::peerClosed, [&] { out << "port closed" << Qt::endl; });
    // Size of the board's received-while-restarting buffer at the last report. If it grows from 0
    // to 5 bytes, that piece is logged as lost; if it is still 5 at the next piece, that one is
    // logged as ordinary.
    qsizetype flagged = 0;
    QObject::connect(&board, &FakeBoard::dataReceived, [&](const QByteArray &bytes) {
        // Compare before updating the mark in the next line, or growth could never be seen.
        const bool restarting = board.receivedWhileRestarting().size() > flagged;
        flagged = board.receivedWhileRestarting().size();
        out << (restarting ? "received while restarting (a real board loses it): " : "received: ")
            << visible(bytes) << Qt::endl;
    });

    // Waiting for input through the event loop keeps the board served between commands; a blocking
    // read would stop it.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {  // end of input: keep serving, stop listening to it
            // A descriptor at its end stays readable, so an enabled notifier would fire again and
            // again. A read error is handled the same way.
            input.setEnabled(false);
            return;
        }
        // One read is taken as one command: "rest\n" is trimmed to "rest", and a blank line
        // becomes empty and is ignored below.
        const QByteArray command = QByteArray(buf, n).trimmed();
        if (command == "announce")
            board.announce();
        else if (command == "rest")
            board.sendRest();
        else if (command == "stall")
            board.setStalled(true);
        else if (command == "unstall")
            board.setStalled(false);
        else if (command == "stream")  // without pause until "unstream", as --stream endless
            board.setStreaming(-1);
        else if (command == "unstream") {
            // Taken before the stream is stopped, so the printed total does not depend on what
            // stopping does to the counter.
            const qint64 streamed = board.streamed();
            board.setStreaming(0);
            out << "streamed " << streamed << Qt::endl;
        } else if (command == "hangup") {
            board.hangUp();
            out << "hung up" << Qt::endl;
        } else if (command == "quit")
            app.quit();
        else if (!command.isEmpty())
            err << "unknown command: " << command << Qt::endl;
    });

    // Qt::endl flushes, so a script reading through a pipe gets the path before the loop starts.
    out << board.devicePath() << Qt::endl;
    return app.exec();
}
