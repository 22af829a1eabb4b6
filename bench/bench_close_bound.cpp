// How long closing the board's port holds the thread that closes it (the window's), when the
// line empties and when it stops. A configuration (32 bytes) is handed to the port and the port
// is closed at once; the close's own call is timed. The stopped lines are the test device's
// (serial/unix_serial_port.h): a driver whose queue never empties, a line whose tcdrain and
// close would wait for ever, both. The bound is the bytes' time at 9600 8N1 and the margin.
//
//   bench_close_bound [--runs N]

#include "bench_support.h"

#include "serial/lazserial.h"
#include "serial/line_time.h"
#include "serial/unix_serial_port.h"
#include "tools/fake_board.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <optional>

namespace {

struct Line {
    const char *name;
    int queueStuck;
    bool lineStuck;
};

// One close: its time in milliseconds, and whether it said everything had gone.
std::pair<double, bool> closeOnce(const Line &line)
{
    FakeBoard board;
    if (!board.isValid())
        bench::fail(qPrintable(board.errorString()));
    board.setAnnounceDelay(0);
    TLazSerial serial;
    serial.Device = board.devicePath();
    serial.OpenPort();
    if (!bench::waitUntil([&] { return board.isPeerOpen(); }, 5000))
        bench::fail("the board never saw the port open");
    UnixSerialPort::TestDevice device;
    device.queueStuck = line.queueStuck;
    device.lineStuck = line.lineStuck;
    UnixSerialPort::setTestDevice(device);
    std::optional<bool> allSent;
    serial.WriteText(FakeBoard::defaultConfig);
    const qint64 start = bench::now();
    serial.ClosePort([&](bool all) { allSent = all; });
    const double ms = double(bench::now() - start) / 1e6;
    UnixSerialPort::setTestDevice({});
    bench::waitUntil([&] { return allSent.has_value(); }, 5000);
    return {ms, allSent.value_or(false)};
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = bench::intOption(app.arguments(), QStringLiteral("--runs"), 10);
    const qint64 bound = lineTimeMs(FakeBoard::defaultConfig.size()) + kLineEmptyMarginMs;
    std::printf("bench_close_bound: closing right after a %d-byte write, %d runs, %d CPUs; "
                "bound %lld ms\n",
                int(FakeBoard::defaultConfig.size()), runs, QThread::idealThreadCount(),
                static_cast<long long>(bound));
    const Line lines[] = {
        {"line empties (pseudo-terminal)", 0, false},
        {"driver's queue never empties", 1, false},
        {"tcdrain and close never end", 0, true},
        {"both", 1, true},
    };
    for (const Line &line : lines) {
        std::vector<double> times;
        int sent = 0;
        for (int i = 0; i < runs; ++i) {
            const auto [ms, all] = closeOnce(line);
            times.push_back(ms);
            sent += all ? 1 : 0;
        }
        const bench::Summary s = bench::summarise(times);
        std::printf("%-32s close: median %6.1f ms  max %6.1f ms   all sent: %d of %d\n", line.name,
                    s.median, s.max, sent, runs);
    }
    return 0;
}
