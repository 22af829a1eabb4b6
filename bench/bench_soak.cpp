// A window left connected for a month, in an hour: the main window linked to the simulated
// board through a pseudo-terminal, the board talking without pause, many times faster than its
// 960 bytes a second, in lines like its debug output. Every interval it prints the process's
// resident memory, descriptors, threads and CPU, and what the console holds; once the
// console's bound is reached, all of them should stay flat.
//
// The board runs in a child process (this program with --board), so that its queue and its
// CPU are not counted as the window's.
//
//   bench_soak [--minutes N] [--kib-per-second N | --full-speed] [--bound-mib N]
//              [--interval-seconds N]
//
// The defaults stream 720 KiB a second for 60 minutes: 2.5 GB, a month of a board that talks
// at line rate all day. A shorter run with a small bound (--minutes 10 --bound-mib 8) reaches
// the bound in seconds and shows the plateau. --full-speed sends, after the greeting, one line
// that never ends, as fast as the pseudo-terminal takes it.

#include "bench_support.h"

#include "serial/lazserial.h"
#include "serial/port_enumeration.h"
#include "tools/fake_board.h"
#include "ui/application.h"
#include "ui/main_window/console/console_view.h"
#include "ui/main_window/main_window.h"

#include <QDir>
#include <QProcess>
#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kTickMs = 10;

// The board's side: greets the tool when it opens the port, then sends lines at the rate.
int runBoard(int kibPerSecond)
{
    FakeBoard board;
    if (!board.isValid()) {
        std::fprintf(stderr, "no pseudo-terminal: %s\n", qPrintable(board.errorString()));
        return 2;
    }
    std::printf("%s\n", qPrintable(board.devicePath()));
    std::fflush(stdout);

    QTimer stream;
    stream.setTimerType(Qt::PreciseTimer);
    QElapsedTimer since;
    qint64 sent = 0, line = 0;
    QObject::connect(&stream, &QTimer::timeout, &board, [&] {
        const qint64 due = since.nsecsElapsed() * kibPerSecond * 1024 / 1000000000;
        QByteArray out;
        while (sent + out.size() < due) {
            // A debug line as the board writes it: a counter, the radios' states, a reading.
            out += QByteArray("t=") + QByteArray::number(line).rightJustified(9, '0')
                + " RX=1 TX=0 LINK=1 COR=0 tensao=13.8V temp=41C fila=0 ok\r\n";
            ++line;
        }
        sent += out.size();
        board.send(out);
    });
    QObject::connect(&board, &FakeBoard::peerOpened, &board, [&] {
        // The greeting goes first; the stream follows once the tool has had time to read it.
        QTimer::singleShot(200, &board, [&] {
            // At full speed the board writes whatever the line takes the moment it takes it:
            // one line that never ends, as tarvek-cli's flood has it.
            if (kibPerSecond == 0) {
                board.setStreaming(-1);
                return;
            }
            since.start();
            stream.start(kTickMs);
        });
    });
    QObject::connect(&board, &FakeBoard::peerClosed, qApp, &QCoreApplication::quit);
    return QCoreApplication::exec();
}

long countEntries(const char *folder)
{
    return long(QDir(QString::fromLatin1(folder))
                    .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                    .size());
}

double cpuSeconds()
{
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec)
        + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--board") {
            QCoreApplication app(argc, argv);
            return runBoard(
                app.arguments().contains(QStringLiteral("--full-speed"))
                    ? 0
                    : bench::intOption(app.arguments(), QStringLiteral("--kib-per-second"), 720));
        }
    }
    bench::headless();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int minutes = bench::intOption(args, QStringLiteral("--minutes"), 60);
    const bool fullSpeed = args.contains(QStringLiteral("--full-speed"));
    const int kibPerSecond = bench::intOption(args, QStringLiteral("--kib-per-second"), 720);
    const int boundMiB = bench::intOption(args, QStringLiteral("--bound-mib"), 64);
    const int intervalS = bench::intOption(args, QStringLiteral("--interval-seconds"), 30);
    bench::ModalGuard guard;

    QProcess board;
    board.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    board.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--board"),
                 fullSpeed ? QStringLiteral("--full-speed") : QStringLiteral("--kib-per-second"),
                 QString::number(kibPerSecond)});
    if (!board.waitForStarted(10000) || !board.waitForReadyRead(10000))
        bench::fail("the simulated board did not start");
    const QString device = QString::fromLocal8Bit(board.readLine()).trimmed();
    SetPortListerForTests([device] { return QStringList{device}; });

    CreateWindows();
    TfrmPrincipal &w = *frmPrincipal;
    console::HistoryBound bound;
    bound.bytes = std::uint64_t(boundMiB) * 1024 * 1024;
    w.Memo1->setHistoryBound(bound);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        bench::fail("the main window was never exposed");
    qint64 received = 0;
    QObject::connect(w.LazSerial1, &TLazSerial::OnStatus, &w,
                     [&received](QObject *, THookSerialReason reason, const QString &value) {
                         if (reason == HR_ReadCount)
                             received += value.toLongLong();
                     });
    w.Button1->click();
    if (!bench::waitUntil([&w] { return w.Button3->isEnabled(); }, 10000))
        bench::fail("the board's settings were never read back");

    const double monthBytes = 960.0 * 86400 * 30;
    if (fullSpeed)
        std::printf("bench_soak: %d min at the pseudo-terminal's full speed, ", minutes);
    else
        std::printf("bench_soak: %d min at %d KiB/s (a month at 960 B/s every %.0f min), ", minutes,
                    kibPerSecond, monthBytes / (kibPerSecond * 1024.0) / 60);
    std::printf("console bound %d MiB or %llu lines, samples every %d s, platform %s\n", boundMiB,
                static_cast<unsigned long long>(bound.lines), intervalS,
                qPrintable(QGuiApplication::platformName()));
    std::printf("%7s %9s %8s %9s %9s %5s %7s %6s %9s %9s\n", "time_s", "rx_MiB", "days", "RSS_MiB",
                "HWM_MiB", "fds", "threads", "cpu_%", "kept_MiB", "held_MiB");
    const qint64 start = bench::now();
    double lastCpu = cpuSeconds();
    qint64 lastSample = start;
    std::vector<double> rssAfterBound;
    const qint64 end = start + qint64(minutes) * 60 * 1000000000;
    while (bench::now() < end) {
        const qint64 next = lastSample + qint64(intervalS) * 1000000000;
        bench::waitUntil([next] { return bench::now() >= next; }, intervalS * 1000 + 1000);
        if (!w.LazSerial1->Active())
            bench::fail("the port closed during the run");
        const qint64 t = bench::now();
        const double cpu = cpuSeconds();
        const double cpuPercent = 100.0 * (cpu - lastCpu) / (double(t - lastSample) / 1e9);
        lastCpu = cpu;
        lastSample = t;
        const double rssMiB = bench::statusKiB("VmRSS") / 1024.0;
        const double keptMiB = double(w.Memo1->characterCount()) / 1048576.0;  // ASCII here
        const bool bounded = double(received) > double(bound.bytes) * 1.5;
        if (bounded)
            rssAfterBound.push_back(rssMiB);
        std::printf("%7.0f %9.1f %8.2f %9.1f %9.1f %5ld %7ld %6.1f %9.2f %9.2f\n",
                    double(t - start) / 1e9, double(received) / 1048576.0,
                    double(received) / (960.0 * 86400), rssMiB, bench::statusKiB("VmHWM") / 1024.0,
                    countEntries("/proc/self/fd"), countEntries("/proc/self/task"), cpuPercent,
                    keptMiB, double(w.Memo1->memoryUse()) / 1048576.0);
        std::fflush(stdout);
    }
    if (rssAfterBound.size() >= 2) {
        const auto [low, high] = std::minmax_element(rssAfterBound.begin(), rssAfterBound.end());
        std::printf("past the bound (%zu samples): resident set %.1f to %.1f MiB, first %.1f, "
                    "last %.1f MiB\n",
                    rssAfterBound.size(), *low, *high, rssAfterBound.front(), rssAfterBound.back());
    }
    std::printf("streamed %.1f MiB: %.1f days of a board at 960 bytes a second\n",
                double(received) / 1048576.0, double(received) / (960.0 * 86400));
    if (guard.closed)
        std::printf("note: %d unexpected window(s) were closed during the run\n", guard.closed);
    DestroyWindows();
    SetPortListerForTests({});
    board.waitForFinished(5000);
    return 0;
}
