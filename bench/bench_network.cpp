// How long a read-back takes through a network port, against the same simulated board on its
// pseudo-terminal: from the open (or the connection) to the board's configuration line taken,
// as tarvek-cli read does it (board::Session). Three ways: the pseudo-terminal, ser2net's RFC
// 2217 accepter and its raw TCP one, on the loopback. Then the same through a proxy that adds
// 150 ms each way (300 ms round trip), with the board greeting 50 ms after its line opens.
//
//   bench_network [--runs N]

#include "bench_support.h"

#include "board/link.h"
#include "tools/fake_board.h"
#include "tools/network_fixtures.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

// Open to the configuration line, in ms; fails the benchmark when the read fails.
double readOnce(const QString &port)
{
    const qint64 start = bench::now();
    board::Session session(port);
    if (!session.open().ok())
        bench::fail(qPrintable(QStringLiteral("could not open ") + port));
    std::string line;
    if (!session.waitForSettings(15000, line).ok())
        bench::fail(qPrintable(QStringLiteral("no configuration line from ") + port));
    const double ms = double(bench::now() - start) / 1e6;
    session.port().ClosePort();
    return ms;
}

void report(const char *what, const std::vector<double> &samples)
{
    const bench::Summary s = bench::summarise(samples);
    std::printf("%-28s median %8.1f ms   p95 %8.1f ms   min %8.1f ms   max %8.1f ms\n", what,
                s.median, s.p95, s.min, s.max);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = bench::intOption(app.arguments(), QStringLiteral("--runs"), 20);
    FakeBoard board;
    if (!board.isValid())
        bench::fail(qPrintable(board.errorString()));
    QTemporaryDir dir;
    Ser2net server;
    QString why;
    if (!server.start(board.devicePath(), dir.path(), why))
        bench::fail(qPrintable(why));
    const int rfcPort = server.rfc2217Port;
    DelayingProxy slow(server.rfc2217Port, 150);
    DelayingProxy slowRaw(server.tcpPort, 150);

    std::printf("bench_network: open -> configuration line taken, %d runs each, board greeting "
                "%d ms after its line opens\n",
                runs, 50);
    // Each way in turn within a round, so that a slow moment of the machine hits them alike.
    std::vector<double> pty, rfc, raw, rfcSlow, rawSlow;
    const auto settle = [&] {
        // The next open is a new one for the board only once the last has closed its line.
        bench::waitUntil([&] { return !board.isPeerOpen(); }, 5000);
    };
    for (int i = 0; i < runs; ++i) {
        pty.push_back(readOnce(board.devicePath()));
        settle();
        rfc.push_back(readOnce(server.rfc2217()));
        settle();
        raw.push_back(readOnce(server.tcp()));
        settle();
        rfcSlow.push_back(readOnce(QStringLiteral("rfc2217://127.0.0.1:%1").arg(slow.port())));
        settle();
        rawSlow.push_back(readOnce(QStringLiteral("tcp://127.0.0.1:%1").arg(slowRaw.port())));
        settle();
    }
    Q_UNUSED(rfcPort);
    report("pseudo-terminal", pty);
    report("ser2net rfc2217", rfc);
    report("ser2net tcp", raw);
    report("rfc2217, 300 ms round trip", rfcSlow);
    report("tcp, 300 ms round trip", rawSlow);
    const double base = bench::summarise(pty).median;
    std::printf("ratio to the pseudo-terminal (medians): rfc2217 %.2f, tcp %.2f\n",
                bench::summarise(rfc).median / base, bench::summarise(raw).median / base);
    // The greeting's time on the wire: 3 lines, 89 bytes at 9600 baud, 10 bits each.
    const double wireMs = (FakeBoard::greeting.size() + 34) * 10.0 * 1000.0 / 9600.0;
    std::printf("300 ms link: goal greeting on the wire (%.0f ms, at 9600 baud) + 50 ms + 3 round "
                "trips = %.0f ms\n",
                wireMs, wireMs + 50 + 900);
    return 0;
}
