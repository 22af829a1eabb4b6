// What one more line costs the console: a 64-byte line arrives from the simulated board and
// is shown, first in a nearly empty console, then with 10 MiB already in it, then nearly empty
// again in new windows (how far the machine drifted meanwhile). Everything goes
// through the real receive path (pseudo-terminal, serial layer, the window's handler); the
// time of one append runs from the serial layer announcing the input to the end of the
// layout and painting that follow it.
//
//   bench_console [--fill-mib N] [--appends N]

#include "bench_support.h"

#include "serial/lazserial.h"
#include "serial/port_enumeration.h"
#include "tools/fake_board.h"
#include "ui/application.h"
#include "ui/main_window/main_window.h"

#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>

#include <cstdio>

namespace {

// Counts one kind of event on a widget and the time spent handling it.
class EventMeter : public QObject {
public:
    explicit EventMeter(QEvent::Type type) : m_type(type) {}
    int count = 0;
    qint64 ns = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != m_type)
            return false;
        ++count;
        const qint64 start = bench::now();
        // Handled here, so that the time is known; the event is then consumed.
        watched->removeEventFilter(this);
        QCoreApplication::sendEvent(watched, event);
        watched->installEventFilter(this);
        ns += bench::now() - start;
        return true;
    }

private:
    QEvent::Type m_type;
};

struct Meters {
    EventMeter viewportPaint{QEvent::Paint};       // the console's text area
    EventMeter windowUpdate{QEvent::UpdateRequest};  // the window's repaint: all paints, flush
};

struct Probe {
    qint64 rxBytes = 0;       // bytes the window has read from the port
    qint64 pieces = 0;        // times the receive handler ran
    qint64 handlerStart = -1; // the serial layer announced input (first piece of an append)
    qint64 handlerEnd = -1;   // the window's receive handler returned
};

// Delivers what is still posted: layout requests, the scroll, the repaint.
void drain()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

struct StateResult {
    bench::Summary total;    // µs, handler + layout + paint
    bench::Summary handler;  // µs, the receive handler alone
    double paintsPerAppend = 0;
    double paintUsPerAppend = 0;
    double updatesPerAppend = 0;
    double updateUsPerAppend = 0;
};

StateResult measureAppends(FakeBoard &board, Probe &probe, Meters &meters, const QByteArray &line,
                           int appends)
{
    std::vector<double> total, handler;
    total.reserve(size_t(appends));
    handler.reserve(size_t(appends));
    drain();
    const int paints0 = meters.viewportPaint.count;
    const qint64 paintNs0 = meters.viewportPaint.ns;
    const int updates0 = meters.windowUpdate.count;
    const qint64 updateNs0 = meters.windowUpdate.ns;
    for (int i = 0; i < appends; ++i) {
        const qint64 target = probe.rxBytes + line.size();
        probe.handlerStart = -1;
        board.send(line);
        if (!bench::waitUntil([&] { return probe.rxBytes >= target; }, 10000))
            bench::fail("a line never reached the console");
        const qint64 handlerEnd = probe.handlerEnd;
        drain();
        const qint64 end = bench::now();
        total.push_back(double(end - probe.handlerStart) / 1e3);
        handler.push_back(double(handlerEnd - probe.handlerStart) / 1e3);
    }
    StateResult r;
    r.total = bench::summarise(total);
    r.handler = bench::summarise(handler);
    r.paintsPerAppend = double(meters.viewportPaint.count - paints0) / appends;
    r.paintUsPerAppend = double(meters.viewportPaint.ns - paintNs0) / 1e3 / appends;
    r.updatesPerAppend = double(meters.windowUpdate.count - updates0) / appends;
    r.updateUsPerAppend = double(meters.windowUpdate.ns - updateNs0) / 1e3 / appends;
    return r;
}

// What draining costs when nothing was appended: the floor under every figure above.
bench::Summary idleDrain(int rounds)
{
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const qint64 start = bench::now();
        drain();
        samples.push_back(double(bench::now() - start) / 1e3);
    }
    return bench::summarise(samples);
}

void printState(const char *name, const StateResult &r)
{
    std::printf("%-24s median %7.1f us   p95 %7.1f us\n", name, r.total.median, r.total.p95);
    std::printf("%-24s   (receive handler alone: median %.1f us, p95 %.1f us; per append %.2f "
                "window repaints of %.1f us, which include %.2f paints of the text area of "
                "%.1f us)\n",
                "", r.handler.median, r.handler.p95, r.updatesPerAppend, r.updateUsPerAppend,
                r.paintsPerAppend, r.paintUsPerAppend);
}

}  // namespace

int main(int argc, char **argv)
{
    bench::headless();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int fillMiB = bench::intOption(args, QStringLiteral("--fill-mib"), 10);
    const int appends = bench::intOption(args, QStringLiteral("--appends"), 2000);
    bench::ModalGuard guard;

    FakeBoard board;
    if (!board.isValid())
        bench::fail(qPrintable(board.errorString()));
    SetPortListerForTests([&board] { return QStringList{board.devicePath()}; });

    Probe probe;
    Meters meters;
    // Fresh windows, linked to the board, with the probes and meters in place.
    const auto openLinkedWindow = [&board, &probe, &meters]() -> TfrmPrincipal & {
        CreateWindows();
        TfrmPrincipal &w = *frmPrincipal;
        w.show();
        if (!QTest::qWaitForWindowExposed(&w))
            bench::fail("the main window was never exposed");
        w.Memo1->viewport()->installEventFilter(&meters.viewportPaint);
        w.installEventFilter(&meters.windowUpdate);
        // Connected after the window's own handlers, so these run around them: the status call
        // comes right before the receive handler, the receive signal's second slot right after.
        QObject::connect(w.LazSerial1, &TLazSerial::OnStatus, &w,
                         [&probe](QObject *, THookSerialReason reason, const QString &value) {
                             if (reason == HR_CanRead) {
                                 if (probe.handlerStart < 0)
                                     probe.handlerStart = bench::now();
                                 ++probe.pieces;
                             } else if (reason == HR_ReadCount) {
                                 probe.rxBytes += value.toLongLong();
                             }
                         });
        QObject::connect(w.LazSerial1, &TLazSerial::OnRxData, &w,
                         [&probe] { probe.handlerEnd = bench::now(); });
        w.Button1->click();
        if (!bench::waitUntil([&w] { return w.Button3->isEnabled(); }, 10000))
            bench::fail("the board's settings were never read back");
        return w;
    };
    TfrmPrincipal &w = openLinkedWindow();

    QByteArray line(62, 'x');
    line += "\r\n";

    std::printf("bench_console: appending one %d-byte line to the console, %d appends per state, "
                "%d CPUs, platform %s\n",
                int(line.size()), appends, QThread::idealThreadCount(),
                qPrintable(QGuiApplication::platformName()));

    const StateResult empty = measureAppends(board, probe, meters, line, appends);
    const bench::Summary floor = idleDrain(200);
    const long hwmBeforeKiB = bench::statusKiB("VmHWM");

    // The fill: one large send; the board writes it out as fast as the pseudo-terminal takes it.
    const qint64 fillBytes = qint64(fillMiB) * 1024 * 1024;
    QByteArray fill;
    fill.reserve(fillBytes);
    while (fill.size() + line.size() <= fillBytes)
        fill += line;
    const qint64 piecesBefore = probe.pieces;
    const qint64 target = probe.rxBytes + fill.size();
    const qint64 fillStart = bench::now();
    board.send(fill);
    fill = QByteArray();
    if (!bench::waitUntil([&] { return probe.rxBytes >= target; }, 600000))
        bench::fail("the fill never reached the console");
    drain();
    const double fillS = double(bench::now() - fillStart) / 1e9;
    const qint64 fillPieces = probe.pieces - piecesBefore;
    const long hwmKiB = bench::statusKiB("VmHWM");
    const long rssKiB = bench::statusKiB("VmRSS");
    QTextDocument *doc = w.Memo1->document();
    std::printf("fill: %.1f MiB in %lld lines through the simulated board and the receive handler, "
                "%.2f s (%.1f MiB/s), %lld pieces of %.1f KiB on average\n",
                double(fillBytes) / 1048576.0, fillBytes / line.size(), fillS,
                double(fillBytes) / 1048576.0 / fillS, fillPieces,
                double(fillBytes) / 1024.0 / double(qMax<qint64>(fillPieces, 1)));
    std::printf("console after fill: %d blocks, %d characters, scroll bar at %d of %d\n",
                doc->blockCount(), doc->characterCount(), w.Memo1->verticalScrollBar()->value(),
                w.Memo1->verticalScrollBar()->maximum());
    std::printf("peak RSS after fill (VmHWM): %.1f MiB (VmRSS %.1f MiB; VmHWM before the fill "
                "%.1f MiB)\n",
                hwmKiB / 1024.0, rssKiB / 1024.0, hwmBeforeKiB / 1024.0);

    const StateResult full = measureAppends(board, probe, meters, line, appends);

    // Once more nearly empty, in new windows: how far the machine drifted during the run.
    DestroyWindows();
    if (!bench::waitUntil([&board] { return !board.isPeerOpen(); }, 5000))
        bench::fail("the board never saw the port close");
    openLinkedWindow();
    const StateResult again = measureAppends(board, probe, meters, line, appends);

    printState("nearly empty:", empty);
    char name[32];
    std::snprintf(name, sizeof name, "%d MiB shown:", fillMiB);
    printState(name, full);
    printState("nearly empty, new window:", again);
    std::printf("event-loop floor (the same drain with nothing appended): median %.1f us, "
                "p95 %.1f us\n",
                floor.median, floor.p95);
    std::printf("ratio (%d MiB shown / nearly empty): median %.2f, p95 %.2f "
                "(against the second nearly-empty round: median %.2f, p95 %.2f)\n",
                fillMiB, full.total.median / empty.total.median, full.total.p95 / empty.total.p95,
                full.total.median / again.total.median, full.total.p95 / again.total.p95);
    if (guard.closed)
        std::printf("note: %d unexpected window(s) were closed during the run\n", guard.closed);

    DestroyWindows();
    SetPortListerForTests({});
    return 0;
}
