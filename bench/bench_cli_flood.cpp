// tarvek-cli's memory while a board streams without ever ending a line. The simulated board
// sends as fast as the pseudo-terminal takes it; the real program (`tarvek-cli read PORT
// --timeout S`) waits the whole time for a configuration line that never comes. Its resident
// set is sampled from /proc every 100 ms; the peak (VmHWM) is reported with the bytes the board
// got onto the line. A second run adds --verbose (its lines go to /dev/null).
//
//   bench_cli_flood [--seconds S]

#include "bench_support.h"

#include "tools/fake_board.h"

#include <QProcess>
#include <QThread>

#include <cstdio>

namespace {

void runOnce(int seconds, bool verbose)
{
    FakeBoard board;
    if (!board.isValid())
        bench::fail(qPrintable(board.errorString()));
    board.setStreaming(-1);

    QProcess cli;
    cli.setStandardOutputFile(QProcess::nullDevice());
    if (verbose)
        cli.setStandardErrorFile(QProcess::nullDevice());
    QStringList arguments{QStringLiteral("read"), board.devicePath(), QStringLiteral("--timeout"),
                          QString::number(seconds)};
    if (verbose)
        arguments << QStringLiteral("--verbose");
    cli.start(QStringLiteral(TARVEK_CLI), arguments);
    if (!cli.waitForStarted(5000))
        bench::fail("tarvek-cli did not start");
    const qint64 pid = cli.processId();

    long peak = 0;
    std::vector<long> perSecond;
    const qint64 start = bench::now();
    QTimer sample;
    sample.setInterval(100);
    QObject::connect(&sample, &QTimer::timeout, [&] {
        const long hwm = bench::statusKiB("VmHWM", QString::number(pid));
        peak = qMax(peak, hwm);
        const qint64 second = (bench::now() - start) / 1000000000;
        if (qint64(perSecond.size()) <= second && hwm >= 0)
            perSecond.push_back(bench::statusKiB("VmRSS", QString::number(pid)));
    });
    sample.start();
    if (!bench::waitUntil([&] { return cli.state() == QProcess::NotRunning; },
                          (seconds + 30) * 1000))
        bench::fail("tarvek-cli did not end");
    const double elapsed = double(bench::now() - start) / 1e9;

    QStringList rss;
    for (const long kib : perSecond)
        rss << QString::number(kib / 1024.0, 'f', 1);
    std::printf("%s: exit %d after %.1f s; the board put %.1f MB on the line (%.1f MB/s)\n",
                verbose ? "read --verbose" : "read", cli.exitCode(), elapsed,
                double(board.streamed()) / 1e6, double(board.streamed()) / 1e6 / elapsed);
    std::printf("  peak resident set (VmHWM): %.1f MiB\n", double(peak) / 1024.0);
    std::printf("  resident set each second (MiB): %s\n", qPrintable(rss.join(QLatin1Char(' '))));
    if (!verbose)
        std::printf("  last words: %s\n",
                    qPrintable(QString::fromUtf8(cli.readAllStandardError())
                                   .trimmed()
                                   .section(QLatin1Char('\n'), -1)));
}

}  // namespace

int main(int argc, char **argv)
{
    bench::headless();
    QCoreApplication app(argc, argv);
    const int seconds = bench::intOption(app.arguments(), QStringLiteral("--seconds"), 10);
    std::printf("bench_cli_flood: tarvek-cli read against a board that never ends its line, "
                "--timeout %d, %d CPUs\n",
                seconds, QThread::idealThreadCount());
    runOnce(seconds, false);
    runOnce(seconds, true);
    return 0;
}
