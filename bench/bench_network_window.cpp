// How long the real window's event loop is held by a network port's end, on a real display
// (X11 under Xvfb: scripts/bench-network-window), in two cases:
//  - "Desconectar" against a server on the loopback that never closes its side, right after
//    the board's settings were sent (their time on the line, the end of our side, the wait for
//    the server's): the menu command's own time, and the longest gap between the ticks of a
//    1 ms timer over the next 1.5 s;
//  - "Gravar" while the path drops the data segments towards the server (nftables on the
//    loopback of a network namespace of the bench's own, tests/own_network.sh): the longest gap
//    from the click until the failure box is shown, the write's time limit shortened to 3 s.
// Each run makes fresh windows and connects through "Conectar pela Rede...", answered here as
// the user would. The same timer with nothing happening gives the machine's floor.
//
//   bench_network_window [--runs N]

#include "bench_support.h"

#include "serial/lazserial.h"
#include "tools/fake_board.h"
#include "tools/network_fixtures.h"
#include "ui/application.h"
#include "ui/main_window/main_window.h"
#include "ui/network_port/network_port_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <functional>

namespace {

constexpr int kWatchMs = 1500;
constexpr int kWriteLimitMs = 3000;
using Link = TfrmPrincipal::LinkState;

void report(const char *what, const std::vector<double> &samples)
{
    if (samples.empty())
        return;
    const bench::Summary s = bench::summarise(samples);
    std::printf("%-48s median %8.2f ms   p95 %8.2f ms   max %8.2f ms\n", what, s.median, s.p95,
                s.max);
}

// Answers the modal windows as they come: the network dialog with the address, each message
// box with OK (its text kept). A 1 ms timer of its own measures the event loop meanwhile: the
// longest gap between its ticks since the last restart().
class Operator : public QObject {
public:
    Operator()
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        connect(&m_tick, &QTimer::timeout, this, [this] { tick(); });
        m_tick.start(1);
    }
    QString address;
    QStringList boxes;  // the texts of the boxes answered
    void restart()
    {
        m_last = bench::now();
        m_longest = 0;
    }
    double longestMs() const { return double(qMax(m_longest, bench::now() - m_last)) / 1e6; }

private:
    void tick()
    {
        const qint64 t = bench::now();
        m_longest = qMax(m_longest, t - m_last);
        m_last = t;
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (auto *dialog = qobject_cast<NetworkPortDialog *>(modal)) {
            dialog->enderecos->setEditText(address);
            dialog->botoes->button(QDialogButtonBox::Ok)->click();
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            boxes << box->text();
            box->done(QMessageBox::Ok);
        }
    }

    QTimer m_tick;
    qint64 m_last = bench::now();
    qint64 m_longest = 0;
};

// Runs the event loop for this long, as the window's own does (no sleeping between turns).
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Fresh windows, connected through the network dialog until the board's settings are shown.
void linkedWindow(Operator &op, const QString &address)
{
    CreateWindows();
    frmPrincipal->show();
    if (!QTest::qWaitForWindowExposed(frmPrincipal, 20000))
        bench::fail("the window was never shown");
    op.address = address;
    frmPrincipal->MenuItem7->trigger();
    if (!bench::waitUntil([] { return frmPrincipal->linkState() == Link::Linked; }, 15000))
        bench::fail("the window never showed the board's settings");
}

// Sends the settings from the window and waits for the box that tells the outcome.
void sendSettings(Operator &op)
{
    const qsizetype before = op.boxes.size();
    frmPrincipal->Button3->click();
    if (!bench::waitUntil([&] { return op.boxes.size() > before; }, 40000))
        bench::fail("no box told the send's outcome");
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);  // the addresses it remembers are not the user's
    const int runs = bench::intOption(app.arguments(), QStringLiteral("--runs"), 10);
    const bool ownNetwork = qEnvironmentVariableIntValue("TARVEK_OWN_NETWORK") == 1;
    const QByteArray greeting = FakeBoard::greeting + FakeBoard::defaultConfig + "\r\n";
    Operator op;

    std::vector<double> closeCall, closeGap, floorGap, writeGap, writeTime;
    for (int i = 0; i < runs; ++i) {
        {
            HoldingServer server(greeting);
            linkedWindow(op, server.address());
            sendSettings(op);
            op.restart();
            runFor(kWatchMs / 3);
            floorGap.push_back(op.longestMs());
            op.restart();
            const qint64 start = bench::now();
            frmPrincipal->MenuItem10->trigger();
            closeCall.push_back(double(bench::now() - start) / 1e6);
            runFor(kWatchMs);
            closeGap.push_back(op.longestMs());
            if (server.ended() != 1)
                bench::fail("the connection did not end");
            DestroyWindows();
        }
        if (!ownNetwork)
            continue;
        LoopbackRules rules;
        ScriptedServer server(
            [&](QTcpSocket *client, ScriptedServer &) { client->write(greeting); });
        linkedWindow(op, server.address("tcp"));
        if (!rules.dropDataTo(server.port()))
            bench::fail(qPrintable(rules.error));
        frmPrincipal->LazSerial1->writeTimeoutMs = kWriteLimitMs;
        op.restart();
        const qint64 start = bench::now();
        sendSettings(op);
        writeGap.push_back(op.longestMs());
        writeTime.push_back(double(bench::now() - start) / 1e6);
        if (!op.boxes.last().startsWith(QStringLiteral("Falha ao enviar")))
            bench::fail(qPrintable(QStringLiteral("the send was told: ") + op.boxes.last()));
        DestroyWindows();
    }

    std::printf("bench_network_window: %d runs, the window on %s\n", runs,
                qPrintable(QGuiApplication::platformName()));
    report("Desconectar (a server that never closes), call", closeCall);
    report("  longest event-loop gap, 1.5 s from it", closeGap);
    report("longest event-loop gap, nothing happening", floorGap);
    if (ownNetwork) {
        report("Gravar, data dropped: longest gap to the box", writeGap);
        report("  click to the failure box", writeTime);
    } else {
        std::printf("Gravar on a path that drops data: left out (run it through "
                    "tests/own_network.sh)\n");
    }
    return 0;
}
