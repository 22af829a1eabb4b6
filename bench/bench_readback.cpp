// How long the board's settings take to appear once their line is complete. Each run connects
// afresh to a simulated board (new windows, new pseudo-terminal), with the watchdog at its
// normal one-second tick. The board sends its two greeting lines and the first 31 bytes of the
// configuration line; after a pause the 32nd byte and the line end follow. The time runs from
// just before that last write to the moment the window shows the board's call sign with the
// button that writes settings to the board (Button3) enabled, found by a tight loop over the
// event queue.
//
//   bench_readback [--runs N]

#include "bench_support.h"

#include "serial/lazserial.h"
#include "serial/port_enumeration.h"
#include "tools/fake_board.h"
#include "ui/application.h"
#include "ui/main_window/main_window.h"

#include <QTest>
#include <QThread>

#include <cstdio>
#include <memory>

namespace {

constexpr int pauseMs = 30;  // between the first 31 bytes and the rest

struct Run {
    double setMs = 0;      // last write → settings in the controls, the send button enabled
    double shownMs = 0;    // last write → the event loop is back with them (painted)
    double arrivedMs = 0;  // last write → the serial layer announces the input
    bool ticked = false;   // the watchdog ticked during the run (it should not have)
};

Run runOnce(int index)
{
    FakeBoard board;
    if (!board.isValid())
        bench::fail(qPrintable(board.errorString()));
    board.setSilent(true);  // it speaks only when told, so the timing is ours
    SetPortListerForTests([&board] { return QStringList{board.devicePath()}; });

    CreateWindows();
    TfrmPrincipal &w = *frmPrincipal;
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        bench::fail("the main window was never exposed");
    if (w.Timer1->interval() != 1000)
        std::printf("note: the watchdog's interval is %d ms\n", w.Timer1->interval());

    qint64 rxBytes = 0;
    qint64 arrived = -1;
    QObject::connect(w.LazSerial1, &TLazSerial::OnStatus, &w,
                     [&](QObject *, THookSerialReason reason, const QString &value) {
                         if (reason == HR_CanRead && arrived < 0)
                             arrived = bench::now();
                         else if (reason == HR_ReadCount)
                             rxBytes += value.toLongLong();
                     });
    bool ticked = false;
    QObject::connect(w.Timer1, &QTimer::timeout, &w, [&ticked] { ticked = true; });

    w.Button1->click();
    if (!bench::waitUntil([&] { return board.isPeerOpen() && w.LazSerial1->Active(); }, 5000))
        bench::fail("the port never opened");

    const QByteArray config = board.config();
    const QByteArray head = FakeBoard::greeting + config.left(31);
    board.send(head);
    if (!bench::waitUntil([&] { return rxBytes >= head.size(); }, 5000))
        bench::fail("the greeting never arrived");
    QTest::qWait(pauseMs);
    if (w.Button3->isEnabled())
        bench::fail("the settings were taken before their line was complete");

    const QString callSign = QString::fromLatin1(config.left(10)).trimmed();
    qint64 set = -1;
    QObject::connect(w.edtIndicativo, &QLineEdit::textChanged, &w, [&](const QString &text) {
        if (set < 0 && w.Button3->isEnabled() && text.trimmed() == callSign)
            set = bench::now();
    });
    arrived = -1;
    const qint64 start = bench::now();
    board.send(config.mid(31) + "\r\n");
    if (!bench::waitUntil(
            [&] { return w.Button3->isEnabled() && w.edtIndicativo->text().trimmed() == callSign; },
            5000, true))
        bench::fail("the settings were never shown");
    const qint64 shown = bench::now();

    Run r;
    r.setMs = set < 0 ? -1 : double(set - start) / 1e6;
    r.shownMs = double(shown - start) / 1e6;
    r.arrivedMs = arrived < 0 ? -1 : double(arrived - start) / 1e6;
    r.ticked = ticked;
    if (r.ticked)
        std::printf("note: run %d saw a watchdog tick\n", index);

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
    const int runs = bench::intOption(app.arguments(), QStringLiteral("--runs"), 50);
    bench::ModalGuard guard;

    std::printf("bench_readback: last byte of the configuration line written -> settings shown, "
                "%d runs, watchdog tick 1000 ms, %d CPUs, platform %s\n",
                runs, QThread::idealThreadCount(), qPrintable(QGuiApplication::platformName()));

    std::vector<double> set, shown, arrived;
    int ticked = 0;
    const qint64 begin = bench::now();
    for (int i = 0; i < runs; ++i) {
        const Run r = runOnce(i);
        set.push_back(r.setMs);
        shown.push_back(r.shownMs);
        arrived.push_back(r.arrivedMs);
        ticked += r.ticked ? 1 : 0;
    }
    const bench::Summary c = bench::summarise(set);
    const bench::Summary s = bench::summarise(shown);
    const bench::Summary a = bench::summarise(arrived);
    std::printf("settings in controls: median %.3f ms   p95 %.3f ms   max %.3f ms   min %.3f ms\n",
                c.median, c.p95, c.max, c.min);
    std::printf("settings shown:       median %.3f ms   p95 %.3f ms   max %.3f ms   min %.3f ms "
                "(back in the event loop: the repaint that follows them included)\n",
                s.median, s.p95, s.max, s.min);
    std::printf("of which to arrival:  median %.3f ms   p95 %.3f ms   max %.3f ms "
                "(pseudo-terminal and event loop, before the window's handler)\n",
                a.median, a.p95, a.max);
    std::printf("runs with a watchdog tick before the settings: %d of %d; total %.1f s\n", ticked,
                runs, double(bench::now() - begin) / 1e9);
    if (guard.closed)
        std::printf("note: %d unexpected window(s) were closed during the run\n", guard.closed);
    return 0;
}
