// How long closing a network port holds the thread it runs on (the window's), against a server
// on the loopback that never closes its side, as a serial server may keep a connection up while
// its own line drains. Each run connects, sends the reset command (5 bytes), waits for it to have
// gone, and closes; it times the ClosePort call itself and the longest gap between the ticks of
// a 1 ms timer over the next 1.5 s (the whole of the close: the message's time on the line, the
// end of our side, the wait for the server's). Then how long connecting again at once takes to
// be open, the old close waited for.
//
//   bench_network_close [--runs N]

#include "bench_support.h"

#include "serial/lazserial.h"
#include "tools/network_fixtures.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>

namespace {

constexpr int kWatchMs = 1500;

// Runs the event loop until `done` or the time is over; false on the time.
bool waitFor(const std::function<bool()> &done, int ms)
{
    return bench::waitUntil(done, ms);
}

void report(const char *what, const std::vector<double> &samples)
{
    const bench::Summary s = bench::summarise(samples);
    std::printf("%-44s median %8.2f ms   p95 %8.2f ms   max %8.2f ms\n", what, s.median, s.p95,
                s.max);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = bench::intOption(app.arguments(), QStringLiteral("--runs"), 10);
    HoldingServer server;

    std::vector<double> call, longestGap, floorGap, reopen;
    for (int i = 0; i < runs; ++i) {
        TLazSerial port;
        port.Device = server.address();
        bool opened = false;
        QObject::connect(&port, &TLazSerial::Opened, &port, [&] { opened = true; });
        port.OpenPort();
        if (!waitFor([&] { return opened; }, 5000))
            bench::fail("the loopback server did not answer");
        bool sent = false;
        port.WriteText("RESET", [&](bool ok) { sent = ok; });
        if (!waitFor([&] { return sent; }, 5000))
            bench::fail("the message did not go out");

        // The machine's own floor: the same timer with nothing being closed.
        const auto gapOver = [](int ms, const std::function<void()> &first) {
            qint64 last = bench::now(), longest = 0;
            QTimer tick;
            tick.setTimerType(Qt::PreciseTimer);
            QObject::connect(&tick, &QTimer::timeout, [&] {
                const qint64 t = bench::now();
                longest = qMax(longest, t - last);
                last = t;
            });
            tick.start(1);
            const qint64 start = bench::now();
            if (first)
                first();
            last = qMax(last, start);
            QEventLoop loop;
            QTimer::singleShot(ms, &loop, &QEventLoop::quit);
            loop.exec();
            return double(qMax(longest, bench::now() - last)) / 1e6;
        };
        floorGap.push_back(gapOver(kWatchMs / 3, {}));
        double closeCall = 0;
        longestGap.push_back(gapOver(kWatchMs, [&] {
            const qint64 start = bench::now();
            port.ClosePort();
            closeCall = double(bench::now() - start) / 1e6;
        }));
        call.push_back(closeCall);

        // Connecting again right after a close: the new connection waits for the old one's end.
        bool again = false;
        QObject::connect(&port, &TLazSerial::Opened, &port, [&] { again = true; });
        port.OpenPort();
        if (!waitFor([&] { return again; }, 5000))
            bench::fail("the second connection did not open");
        sent = false;
        port.WriteText("RESET", [&](bool ok) { sent = ok; });
        if (!waitFor([&] { return sent; }, 5000))
            bench::fail("the message did not go out");
        again = false;
        port.ClosePort();
        const qint64 start = bench::now();
        port.OpenPort();
        if (!waitFor([&] { return again; }, 5000))
            bench::fail("the connection behind a close did not open");
        reopen.push_back(double(bench::now() - start) / 1e6);
    }

    std::printf("bench_network_close: %d runs against a loopback server that never closes\n", runs);
    report("ClosePort call", call);
    report("longest event-loop gap, 1.5 s from the close", longestGap);
    report("longest event-loop gap, nothing closing", floorGap);
    report("open right after a close, until Opened", reopen);
    return 0;
}
