// Whether the window goes on while a message to the board cannot go out. The simulated board
// stops reading and its line fills up; then "6. Gravar Novas Configs Na Placa" is clicked. A
// timer of 10 ms runs meanwhile: the longest gap between its ticks, from the click until the
// failure box shows, is how long the window stood still. The write's time-out is shortened.
// The same timer run as long with no write gives the floor that the machine's load sets.
//
//   bench_stalled_write [--runs N] [--timeout-ms MS]

#include "bench_support.h"

#include "serial/lazserial.h"
#include "serial/port_enumeration.h"
#include "tools/fake_board.h"
#include "ui/application.h"
#include "ui/main_window/main_window.h"

#include <QMessageBox>
#include <QTest>
#include <QThread>

#include <cstdio>

namespace {

struct Run {
    double floorMs = 0;  // the longest gap with no write going on
    double longestGapMs = 0;
    double boxAfterMs = 0;  // click -> the failure box shows
    QString box;
};

Run runOnce(int timeoutMs)
{
    FakeBoard board;
    if (!board.isValid())
        bench::fail(qPrintable(board.errorString()));
    SetPortListerForTests([&board] { return QStringList{board.devicePath()}; });

    CreateWindows();
    TfrmPrincipal &w = *frmPrincipal;
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        bench::fail("the main window was never exposed");
    w.Timer1->setInterval(50);
    w.Button1->click();
    if (!bench::waitUntil([&] { return w.Button3->isEnabled(); }, 5000))
        bench::fail("the board's settings never came");
    if (!board.fillUntilStalled())
        bench::fail(qPrintable(board.errorString()));
    w.LazSerial1->writeTimeoutMs = timeoutMs;

    Run r;
    {
        QTimer idle;
        idle.setInterval(10);
        qint64 previous = bench::now();
        QObject::connect(&idle, &QTimer::timeout, &idle, [&] {
            const qint64 t = bench::now();
            r.floorMs = qMax(r.floorMs, double(t - previous) / 1e6);
            previous = t;
        });
        idle.start();
        bench::waitUntil([] { return false; }, timeoutMs);
    }
    qint64 last = 0;
    qint64 boxShown = -1;
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, &ticks, [&] {
        const qint64 t = bench::now();
        if (boxShown < 0)
            r.longestGapMs = qMax(r.longestGapMs, double(t - last) / 1e6);
        last = t;
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            if (boxShown < 0) {
                boxShown = t;
                r.box = box->text().section(QLatin1Char('\n'), 0, 0);
            }
            box->accept();
        }
    });
    const qint64 start = bench::now();
    last = start;
    ticks.start();
    w.Button3->click();
    if (!bench::waitUntil([&] { return boxShown >= 0; }, timeoutMs + 10000))
        bench::fail("no box after the stalled write");
    r.boxAfterMs = double(boxShown - start) / 1e6;
    ticks.stop();

    board.setStalled(false);
    DestroyWindows();
    SetPortListerForTests({});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    bench::headless();
    QApplication app(argc, argv);
    const int runs = bench::intOption(app.arguments(), QStringLiteral("--runs"), 5);
    const int timeoutMs = bench::intOption(app.arguments(), QStringLiteral("--timeout-ms"), 3000);

    std::printf("bench_stalled_write: a configuration sent to a board whose line is full, write "
                "time-out %d ms, %d runs, %d CPUs, platform %s\n",
                timeoutMs, runs, QThread::idealThreadCount(),
                qPrintable(QGuiApplication::platformName()));
    std::vector<double> floors, gaps, boxes;
    QString box;
    for (int i = 0; i < runs; ++i) {
        const Run r = runOnce(timeoutMs);
        floors.push_back(r.floorMs);
        gaps.push_back(r.longestGapMs);
        boxes.push_back(r.boxAfterMs);
        box = r.box;
    }
    const bench::Summary f = bench::summarise(floors);
    const bench::Summary g = bench::summarise(gaps);
    const bench::Summary b = bench::summarise(boxes);
    std::printf("longest gap between 10 ms ticks: median %.1f ms   max %.1f ms (goal: under 50)\n",
                g.median, g.max);
    std::printf("the same, with no write:         median %.1f ms   max %.1f ms (the machine)\n",
                f.median, f.max);
    std::printf("failure box after:               median %.0f ms   max %.0f ms\n", b.median, b.max);
    std::printf("the box said: %s\n", qPrintable(box));
    return 0;
}
