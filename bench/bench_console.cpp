// What the console costs as text arrives. Everything goes through the real receive path
// (pseudo-terminal, serial layer, the window's handler); the time of one piece runs from the
// serial layer announcing the input to the end of the layout and painting that follow it, as
// far as drain() goes: the console draws arrivals at most once a frame, and the repaint of
// those held to the frame's end comes later. Each figure of appends is therefore printed twice,
// to drain() and with those held repaints added; each window repaint is split into the widgets'
// paints and the flush to the screen, which only a real display server (X11 under Xvfb:
// scripts/bench-console) makes cost anything.
//  - one more 64-byte line, nearly empty, with 10 MiB shown, and nearly empty again in new
//    windows (how far the machine drifted meanwhile);
//  - the memory the 10 MiB took, per byte shown;
//  - the same stream (1 MiB in 256-byte pieces) as one line that never ends and as 64-byte
//    lines: the cost of a piece in each, and the longest time the event loop was held;
//  - single arrivals, each two frames after the last, nearly empty and with 10 MiB shown: the
//    window's repaint beside the text area's own paint, and which other widgets painted;
//  - a flood of one line a millisecond: repaints a second against the screen's frame rate.
//
//   bench_console [--fill-mib N] [--appends N] [--stream-kib N] [--piece N] [--single N]
//                 [--flood-seconds N]

#include "bench_support.h"

#include "serial/lazserial.h"
#include "serial/port_enumeration.h"
#include "tools/fake_board.h"
#include "ui/application.h"
#include "ui/main_window/console/console_view.h"
#include "ui/main_window/main_window.h"

#include <QMap>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace {

// Counts one kind of event on a widget and the time spent handling it.
class EventMeter : public QObject {
public:
    explicit EventMeter(QEvent::Type type) : m_type(type) {}
    int count = 0;
    qint64 ns = 0;
    // When and how long each one took, while logging.
    struct Handled {
        qint64 start, ns;
    };
    bool logging = false;
    std::vector<Handled> log;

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
        const qint64 took = bench::now() - start;
        ns += took;
        if (logging)
            log.push_back({start, took});
        return true;
    }

private:
    QEvent::Type m_type;
};

// The paints of every widget together, installed on the application: what a window repaint
// spends drawing, the rest of it being the flush to the screen (and Qt's bookkeeping).
class AllPaints : public QObject {
public:
    int count = 0;
    qint64 ns = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType() || inside)
            return false;
        ++count;
        inside = true;
        const qint64 start = bench::now();
        QCoreApplication::sendEvent(watched, event);
        ns += bench::now() - start;
        inside = false;
        return true;
    }

public:
    static inline bool inside = false;  // the paint sent on from here comes by again
};

struct Meters {
    EventMeter viewportPaint{QEvent::Paint};         // the console's text area
    EventMeter windowUpdate{QEvent::UpdateRequest};  // the window's repaint: all paints, flush
    AllPaints paints;                                // every widget's paint
};

// Which widgets paint, other than the console's text area and scroll bar, while installed on
// the application.
class PaintCensus : public QObject {
public:
    explicit PaintCensus(QWidget *console) : m_console(console) {}
    QMap<QString, int> others;  // widget (name or class) -> paints
    int scrollBar = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType() || AllPaints::inside)
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (widget == static_cast<QAbstractScrollArea *>(m_console)->viewport())
            return false;
        if (widget == static_cast<QAbstractScrollArea *>(m_console)->verticalScrollBar()) {
            ++scrollBar;
            return false;
        }
        const QString name = widget->objectName().isEmpty()
            ? QString::fromLatin1(widget->metaObject()->className())
            : widget->objectName();
        ++others[name];
        return false;
    }

private:
    QWidget *m_console;
};

struct Probe {
    qint64 rxBytes = 0;        // bytes the window has read from the port
    qint64 pieces = 0;         // times the receive handler ran
    qint64 handlerStart = -1;  // the serial layer announced input (first piece of an append)
    qint64 handlerEnd = -1;    // the window's receive handler returned
};

struct StateResult {
    bench::Summary total;    // µs, handler + layout + the paint done before drain() returns
    bench::Summary handler;  // µs, the receive handler alone
    double paintsPerAppend = 0;
    double paintUsPerAppend = 0;
    double updatesPerAppend = 0;
    double updateUsPerAppend = 0;
    double allPaintUsPerAppend = 0;  // every widget's paint in the window repaints
    // The console draws arrivals at most once a frame: the repaint of those held to the frame's
    // end comes after drain() has returned, outside the measured time of any append.
    double heldUpdateUsPerAppend = 0;
    double meanUs = 0;       // the mean of total
    double withPaintUs = 0;  // meanUs with the held repaints added: all an append costs
    double sumUs = 0;        // all pieces, handler + layout + paint
    double wallS = 0;        // the whole run, waits for the pseudo-terminal included
};

// The longest stretch in which the event loop ran nothing else: the gaps between the ticks of
// a 1 ms timer, which fires whenever the loop gets a chance.
class StallMeter : public QObject {
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 t = bench::now();
            if (m_last >= 0)
                longestNs = qMax(longestNs, t - m_last);
            m_last = t;
        });
    }
    void start()
    {
        longestNs = 0;
        m_last = -1;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    qint64 longestNs = 0;

private:
    QTimer m_timer;
    qint64 m_last = -1;
};

// Sends the pieces one by one, each once the previous one has been shown.
StateResult measurePieces(FakeBoard &board, Probe &probe, Meters &meters,
                          const QByteArrayList &pieces, StallMeter *stalls = nullptr)
{
    const int count = int(pieces.size());
    std::vector<double> total, handler;
    total.reserve(size_t(count));
    handler.reserve(size_t(count));
    bench::drain();
    const int paints0 = meters.viewportPaint.count;
    const qint64 paintNs0 = meters.viewportPaint.ns;
    const int updates0 = meters.windowUpdate.count;
    const qint64 updateNs0 = meters.windowUpdate.ns;
    const qint64 allPaintNs0 = meters.paints.ns;
    meters.windowUpdate.log.clear();
    meters.windowUpdate.logging = true;
    std::vector<std::pair<qint64, qint64>> measured;  // each append's measured stretch
    measured.reserve(size_t(count));
    const qint64 start = bench::now();
    if (stalls)
        stalls->start();
    for (const QByteArray &piece : pieces) {
        const qint64 target = probe.rxBytes + piece.size();
        probe.handlerStart = -1;
        board.send(piece);
        if (!bench::waitUntil([&] { return probe.rxBytes >= target; }, 10000))
            bench::fail("a piece never reached the console");
        const qint64 handlerEnd = probe.handlerEnd;
        bench::drain();
        const qint64 end = bench::now();
        total.push_back(double(end - probe.handlerStart) / 1e3);
        handler.push_back(double(handlerEnd - probe.handlerStart) / 1e3);
        measured.emplace_back(probe.handlerStart, end);
    }
    if (stalls)
        stalls->stop();
    // The last frame's held arrivals are drawn too, so that every repaint the appends caused
    // is counted.
    bench::waitUntil([] { return false; }, 50);
    bench::drain();
    meters.windowUpdate.logging = false;
    qint64 heldNs = 0;
    for (const EventMeter::Handled &update : meters.windowUpdate.log) {
        const bool inside = std::any_of(measured.begin(), measured.end(), [&](const auto &m) {
            return update.start >= m.first && update.start < m.second;
        });
        if (!inside)
            heldNs += update.ns;
    }
    StateResult r;
    r.wallS = double(bench::now() - start) / 1e9;
    r.sumUs = std::accumulate(total.begin(), total.end(), 0.0);
    r.total = bench::summarise(total);
    r.handler = bench::summarise(handler);
    r.paintsPerAppend = double(meters.viewportPaint.count - paints0) / count;
    r.paintUsPerAppend = double(meters.viewportPaint.ns - paintNs0) / 1e3 / count;
    r.updatesPerAppend = double(meters.windowUpdate.count - updates0) / count;
    r.updateUsPerAppend = double(meters.windowUpdate.ns - updateNs0) / 1e3 / count;
    r.allPaintUsPerAppend = double(meters.paints.ns - allPaintNs0) / 1e3 / count;
    r.heldUpdateUsPerAppend = double(heldNs) / 1e3 / count;
    r.meanUs = r.sumUs / count;
    r.withPaintUs = r.meanUs + r.heldUpdateUsPerAppend;
    return r;
}

StateResult measureAppends(FakeBoard &board, Probe &probe, Meters &meters, const QByteArray &line,
                           int appends)
{
    return measurePieces(board, probe, meters, QByteArrayList(appends, line));
}

// The stream cut into pieces of the given size.
QByteArrayList cut(const QByteArray &stream, int pieceBytes)
{
    QByteArrayList pieces;
    for (qsizetype at = 0; at < stream.size(); at += pieceBytes)
        pieces << stream.mid(at, pieceBytes);
    return pieces;
}

// What draining costs when nothing was appended: the floor under every figure above.
bench::Summary idleDrain(int rounds)
{
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const qint64 start = bench::now();
        bench::drain();
        samples.push_back(double(bench::now() - start) / 1e3);
    }
    return bench::summarise(samples);
}

struct SingleResult {
    double windowUs = 0;    // the window's repaint per arrival
    double allPaintUs = 0;  // of which every widget's paint (the rest: the flush)
    double textAreaUs = 0;  // of which the text area's paint
    double repaints = 0;    // window repaints per arrival
    double scrollBarPaints = 0;
    QMap<QString, int> others;
    int arrivals = 0;
};

// Arrivals one at a time, each two frames after the last drawing: none is held back, each is
// drawn on its own.
SingleResult measureSingles(FakeBoard &board, Probe &probe, Meters &meters, TfrmPrincipal &w,
                            const QByteArray &line, int count)
{
    const double frameMs = 1000.0 / qMax(1.0, w.screen()->refreshRate());
    PaintCensus census(w.Memo1);
    bench::drain();
    bench::waitUntil([] { return false; }, int(3 * frameMs));
    bench::drain();
    const int paints0 = meters.viewportPaint.count;
    const qint64 paintNs0 = meters.viewportPaint.ns;
    const int updates0 = meters.windowUpdate.count;
    const qint64 updateNs0 = meters.windowUpdate.ns;
    const qint64 allPaintNs0 = meters.paints.ns;
    qApp->installEventFilter(&census);
    for (int i = 0; i < count; ++i) {
        const qint64 target = probe.rxBytes + line.size();
        board.send(line);
        if (!bench::waitUntil([&] { return probe.rxBytes >= target; }, 10000))
            bench::fail("an arrival never reached the console");
        bench::drain();
        bench::waitUntil([] { return false; }, int(2 * frameMs) + 1);
    }
    bench::drain();
    qApp->removeEventFilter(&census);
    SingleResult r;
    r.arrivals = count;
    r.windowUs = double(meters.windowUpdate.ns - updateNs0) / 1e3 / count;
    r.textAreaUs = double(meters.viewportPaint.ns - paintNs0) / 1e3 / count;
    r.allPaintUs = double(meters.paints.ns - allPaintNs0) / 1e3 / count;
    r.repaints = double(meters.windowUpdate.count - updates0) / count;
    r.scrollBarPaints = double(census.scrollBar) / count;
    r.others = census.others;
    Q_UNUSED(paints0);
    return r;
}

void printSingles(const char *name, const SingleResult &r)
{
    std::printf("%-24s window repaint %6.1f us per arrival, text area's own paint %6.1f us: "
                "ratio %.2f [goal <= 2]; %.2f window repaints and %.2f scroll bar paints per "
                "arrival\n",
                name, r.windowUs, r.textAreaUs, r.textAreaUs > 0 ? r.windowUs / r.textAreaUs : 0.0,
                r.repaints, r.scrollBarPaints);
    QStringList others;
    for (auto it = r.others.cbegin(); it != r.others.cend(); ++it)
        others << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    std::printf("%-24s   the repaint = every widget's paint %.1f us + the flush to the screen "
                "%.1f us\n",
                "", r.allPaintUs, r.windowUs - r.allPaintUs);
    std::printf("%-24s   other widgets painted in %d arrivals: %s\n", "", r.arrivals,
                others.isEmpty() ? "none" : qPrintable(others.join(QStringLiteral(", "))));
}

// One line a millisecond for a while: how often the window repaints.
void measureFlood(FakeBoard &board, Probe &probe, Meters &meters, TfrmPrincipal &w,
                  const QByteArray &line, int seconds)
{
    bench::drain();
    const int updates0 = meters.windowUpdate.count;
    const int paints0 = meters.viewportPaint.count;
    const qint64 pieces0 = probe.pieces;
    const qint64 rx0 = probe.rxBytes;
    QTimer sender;
    sender.setTimerType(Qt::PreciseTimer);
    QObject::connect(&sender, &QTimer::timeout, &board, [&board, &line] { board.send(line); });
    const qint64 start = bench::now();
    sender.start(1);
    bench::waitUntil([] { return false; }, seconds * 1000);
    sender.stop();
    const double s = double(bench::now() - start) / 1e9;
    bench::drain();
    std::printf("flood of one %d-byte line a millisecond for %.1f s: %.0f arrivals a second "
                "(%.0f KiB/s); the window repainted %.1f times a second, the text area %.1f; "
                "screen frame rate %.0f Hz [goal: repaints <= frame rate]\n",
                int(line.size()), s, double(probe.pieces - pieces0) / s,
                double(probe.rxBytes - rx0) / 1024.0 / s,
                double(meters.windowUpdate.count - updates0) / s,
                double(meters.viewportPaint.count - paints0) / s, w.screen()->refreshRate());
}

void printState(const char *name, const StateResult &r)
{
    std::printf("%-24s median %7.1f us   p95 %7.1f us   (to drain(): the repaints held to a "
                "frame's end are not in these)\n",
                name, r.total.median, r.total.p95);
    std::printf("%-24s   with the paint it causes: mean %.1f us per append = %.1f us to drain() "
                "+ %.1f us of repaints held to the frame's end\n",
                "", r.withPaintUs, r.meanUs, r.heldUpdateUsPerAppend);
    std::printf("%-24s   (receive handler alone: median %.1f us, p95 %.1f us; per append %.2f "
                "window repaints of %.1f us in all = paint %.1f us (of which %.2f paints of the "
                "text area, %.1f us) + flush to the screen %.1f us)\n",
                "", r.handler.median, r.handler.p95, r.updatesPerAppend, r.updateUsPerAppend,
                r.allPaintUsPerAppend, r.paintsPerAppend, r.paintUsPerAppend,
                r.updateUsPerAppend - r.allPaintUsPerAppend);
}

}  // namespace

int main(int argc, char **argv)
{
    bench::headless();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int fillMiB = bench::intOption(args, QStringLiteral("--fill-mib"), 10);
    const int appends = bench::intOption(args, QStringLiteral("--appends"), 2000);
    const int streamKiB = bench::intOption(args, QStringLiteral("--stream-kib"), 1024);
    const int pieceBytes = bench::intOption(args, QStringLiteral("--piece"), 256);
    const int singles = bench::intOption(args, QStringLiteral("--single"), 200);
    const int floodSeconds = bench::intOption(args, QStringLiteral("--flood-seconds"), 3);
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
        qApp->removeEventFilter(&meters.paints);
        qApp->installEventFilter(&meters.paints);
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
    const auto reopen = [&board, &openLinkedWindow]() -> TfrmPrincipal & {
        DestroyWindows();
        if (!bench::waitUntil([&board] { return !board.isPeerOpen(); }, 5000))
            bench::fail("the board never saw the port close");
        return openLinkedWindow();
    };
    TfrmPrincipal *w = &openLinkedWindow();

    QByteArray line(62, 'x');
    line += "\r\n";

    std::printf("bench_console: %d-byte lines, %d appends per state; %d KiB streams in %d-byte "
                "pieces; %d CPUs, platform %s\n",
                int(line.size()), appends, streamKiB, pieceBytes, QThread::idealThreadCount(),
                qPrintable(QGuiApplication::platformName()));

    const StateResult empty = measureAppends(board, probe, meters, line, appends);
    const SingleResult emptySingles = measureSingles(board, probe, meters, *w, line, singles);
    const bench::Summary floor = idleDrain(200);

    // The fill, in portions that the board writes out as fast as the pseudo-terminal takes
    // them; one portion at a time, so that the board's queue does not count as the console's.
    const qint64 fillBytes = qint64(fillMiB) * 1024 * 1024;
    const int portionLines = 4096;
    const QByteArray portion = line.repeated(portionLines);
    bench::drain();
    const long rssBeforeKiB = bench::statusKiB("VmRSS");
    const size_t heldBefore = w->Memo1->memoryUse();
    const qint64 piecesBefore = probe.pieces;
    const qint64 fillStart = bench::now();
    qint64 sent = 0;
    while (sent + portion.size() <= fillBytes) {
        const qint64 target = probe.rxBytes + portion.size();
        board.send(portion);
        if (!bench::waitUntil([&] { return probe.rxBytes >= target; }, 60000))
            bench::fail("the fill never reached the console");
        sent += portion.size();
    }
    bench::drain();
    const double fillS = double(bench::now() - fillStart) / 1e9;
    const qint64 fillPieces = probe.pieces - piecesBefore;
    const long rssAfterKiB = bench::statusKiB("VmRSS");
    const long hwmKiB = bench::statusKiB("VmHWM");
    const size_t heldAfter = w->Memo1->memoryUse();
    const double perByte = double(rssAfterKiB - rssBeforeKiB) * 1024.0 / double(sent);
    std::printf("fill: %.1f MiB in %lld lines through the simulated board and the receive handler, "
                "%.2f s (%.1f MiB/s), %lld pieces of %.1f KiB on average\n",
                double(sent) / 1048576.0, sent / line.size(), fillS,
                double(sent) / 1048576.0 / fillS, fillPieces,
                double(sent) / 1024.0 / double(qMax<qint64>(fillPieces, 1)));
    std::printf("console after fill: %d rows, %d characters, scroll bar at %d of %d\n",
                w->Memo1->rowCount(), w->Memo1->characterCount(),
                w->Memo1->verticalScrollBar()->value(), w->Memo1->verticalScrollBar()->maximum());

    const StateResult full = measureAppends(board, probe, meters, line, appends);
    const SingleResult fullSingles = measureSingles(board, probe, meters, *w, line, singles);
    measureFlood(board, probe, meters, *w, line, floodSeconds);

    // The same stream, as lines and as one line that never ends, each in new windows.
    const qint64 streamBytes = qint64(streamKiB) * 1024;
    QByteArray lines = line.repeated(streamBytes / line.size());
    QByteArray endless(streamBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < endless.size(); ++i)
        endless[i] = char(0x21 + (i * 7) % 94);  // printable, no blank, no line end
    StallMeter stalls;
    w = &reopen();
    const StateResult asLines =
        measurePieces(board, probe, meters, cut(lines, pieceBytes), &stalls);
    const double linesStallMs = double(stalls.longestNs) / 1e6;
    w = &reopen();
    const StateResult asOneLine =
        measurePieces(board, probe, meters, cut(endless, pieceBytes), &stalls);
    const double oneLineStallMs = double(stalls.longestNs) / 1e6;
    const int oneLineRows = w->Memo1->rowCount();

    // Once more nearly empty, in new windows: how far the machine drifted during the run.
    w = &reopen();
    const StateResult again = measureAppends(board, probe, meters, line, appends);

    printState("nearly empty:", empty);
    char name[32];
    std::snprintf(name, sizeof name, "%d MiB shown:", fillMiB);
    printState(name, full);
    printState("nearly empty, new window:", again);
    printSingles("single arrivals, empty:", emptySingles);
    std::snprintf(name, sizeof name, "single, %d MiB shown:", fillMiB);
    printSingles(name, fullSingles);
    std::printf("event-loop floor (the same drain with nothing appended): median %.1f us, "
                "p95 %.1f us\n",
                floor.median, floor.p95);
    std::printf("ratio (%d MiB shown / nearly empty): median %.2f, p95 %.2f "
                "(against the second nearly-empty round: median %.2f, p95 %.2f)   [goal <= 1.2]\n",
                fillMiB, full.total.median / empty.total.median, full.total.p95 / empty.total.p95,
                full.total.median / again.total.median, full.total.p95 / again.total.p95);
    std::printf("memory: resident set grew %.1f MiB for %.1f MiB shown: %.2f bytes per byte shown "
                "[goal <= 3]; the console's own text and rows %.2f bytes per byte; VmRSS %.1f MiB "
                "before the fill, %.1f MiB after; peak (VmHWM) %.1f MiB\n",
                (rssAfterKiB - rssBeforeKiB) / 1024.0, double(sent) / 1048576.0, perByte,
                double(heldAfter - heldBefore) / double(sent), rssBeforeKiB / 1024.0,
                rssAfterKiB / 1024.0, hwmKiB / 1024.0);
    printState("stream as 64-byte lines:", asLines);
    printState("stream as one line:", asOneLine);
    std::printf(
        "stream of %d KiB in %d-byte pieces (%d pieces): all pieces together %.0f ms as lines, "
        "%.0f ms as one line (%d rows); wall time %.2f s and %.2f s\n",
        streamKiB, pieceBytes, int((streamBytes + pieceBytes - 1) / pieceBytes),
        asLines.sumUs / 1e3, asOneLine.sumUs / 1e3, oneLineRows, asLines.wallS, asOneLine.wallS);
    std::printf(
        "ratio (one line / lines): all pieces %.2f, median %.2f, p95 %.2f   [goal <= 1.5]\n",
        asOneLine.sumUs / asLines.sumUs, asOneLine.total.median / asLines.total.median,
        asOneLine.total.p95 / asLines.total.p95);
    std::printf("longest event-loop stall: %.1f ms as lines, %.1f ms as one line; longest piece "
                "%.1f ms and %.1f ms   [goal < 50 ms]\n",
                linesStallMs, oneLineStallMs, asLines.total.max / 1e3, asOneLine.total.max / 1e3);
    if (guard.closed)
        std::printf("note: %d unexpected window(s) were closed during the run\n", guard.closed);

    DestroyWindows();
    SetPortListerForTests({});
    return 0;
}
