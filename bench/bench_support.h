#pragma once

// Small helpers shared by the benchmarks: a monotonic clock, order statistics, the process's
// memory figures, and a guard that closes any message box, so that a run never hangs on one.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

// "--name N" on the command line, a positive whole number; otherwise the fallback.
inline int intOption(const QStringList &args, const QString &name, int fallback)
{
    const int at = int(args.indexOf(name));
    if (at < 0 || at + 1 >= args.size())
        return fallback;
    bool ok = false;
    const int v = args.at(at + 1).toInt(&ok);
    return ok && v > 0 ? v : fallback;
}

// Headless unless the caller chose a platform; the Qt platform chatter is kept quiet.
inline void headless()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    // The offscreen plugin warns once per window about size hints it cannot pass on.
    static const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (!text.contains(QLatin1String("does not support propagateSizeHints")))
                previous(type, context, text);
        });
}

// Nanoseconds on one monotonic clock for the whole run.
inline qint64 now()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.nsecsElapsed();
}

// Delivers what is still posted: layout requests, the scroll, the repaint.
inline void drain()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

struct Summary {
    double median = 0, p95 = 0, max = 0, min = 0;
};

// Nearest-rank percentiles of the samples (any unit).
inline Summary summarise(std::vector<double> samples)
{
    Summary s;
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    const auto rank = [&samples](double p) {
        const size_t k = size_t(std::ceil(p * double(samples.size())));
        return samples[std::min(samples.size(), std::max<size_t>(k, 1)) - 1];
    };
    s.median = rank(0.5);
    s.p95 = rank(0.95);
    s.max = samples.back();
    s.min = samples.front();
    return s;
}

// A field of a process's /proc status in KiB (VmHWM: peak resident set; VmRSS: resident now);
// this process's when no process is named.
inline long statusKiB(const char *field, const QString &process = QStringLiteral("self"))
{
    QFile f(QStringLiteral("/proc/%1/status").arg(process));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Closes every modal window that appears and tells which on stderr: a benchmark run has
// nobody to answer a box, and a box means the run went wrong anyway.
class ModalGuard : public QObject {
public:
    ModalGuard()
    {
        m_timer.setInterval(50);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible())
                return;
            ++closed;
            auto *box = qobject_cast<QMessageBox *>(modal);
            std::fprintf(stderr, "unexpected window closed: %s\n",
                         qPrintable(box ? box->text() : modal->objectName()));
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            else
                modal->close();
        });
        m_timer.start();
    }
    int closed = 0;

private:
    QTimer m_timer;
};

// Runs the event loop until the condition holds; false when the time ran out first.
template <typename Condition>
bool waitUntil(Condition &&condition, int timeoutMs, bool spin = false)
{
    const qint64 deadline = now() + qint64(timeoutMs) * 1000000;
    // Sleeping waits wake for any event, this timer's at the latest.
    QTimer tick;
    tick.setInterval(5);
    if (!spin)
        tick.start();
    while (!condition()) {
        if (now() > deadline)
            return false;
        QCoreApplication::processEvents(
            spin ? QEventLoop::AllEvents : QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "benchmark aborted: %s\n", what);
    std::fflush(stdout);
    std::exit(2);
}

}  // namespace bench
