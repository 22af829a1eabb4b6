// What a key costs in the console when the text is hostile to it: the caret moves and
// selections a user makes with the keyboard, each timed from the key press to the end of the
// repaint that follows it, on
//  - one line that never ends, of words ("abc def ..."),
//  - one line that never ends, without a single break between words (one 1 MiB "word"),
//  - 64-byte lines,
//  - one line of two-unit characters and combining marks (ũ, 😀, e + ◌́).
// The caret starts in the middle of the text; each key is pressed N times in a row.
//
//   bench_console_keys [--mib N] [--presses N]

#include "bench_support.h"

#include "ui/main_window/console/console_view.h"

#include <QScrollBar>
#include <QTest>

#include <cstdio>

namespace {

struct Key {
    const char *name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

const Key kKeys[] = {
    {"Right", Qt::Key_Right, Qt::NoModifier},
    {"Left", Qt::Key_Left, Qt::NoModifier},
    {"Ctrl+Right", Qt::Key_Right, Qt::ControlModifier},
    {"Ctrl+Left", Qt::Key_Left, Qt::ControlModifier},
    {"Shift+Ctrl+Right", Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier},
    {"Down", Qt::Key_Down, Qt::NoModifier},
    {"End", Qt::Key_End, Qt::NoModifier},
    {"Home", Qt::Key_Home, Qt::NoModifier},
    {"PageDown", Qt::Key_PageDown, Qt::NoModifier},
};

QString shaped(const QString &unit, int bytes, bool lines)
{
    QString text;
    text.reserve(bytes + 64);
    int lineBytes = 0;
    while (text.toUtf8().size() < bytes) {
        for (int i = 0; i < 4096; ++i) {
            text += unit;
            lineBytes += int(unit.toUtf8().size());
            if (lines && lineBytes >= 63) {
                text += QLatin1Char('\n');
                lineBytes = 0;
            }
        }
    }
    return text;
}

}  // namespace

int main(int argc, char **argv)
{
    bench::headless();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int mib = bench::intOption(args, QStringLiteral("--mib"), 1);
    const int presses = bench::intOption(args, QStringLiteral("--presses"), 200);

    struct Shape {
        const char *name;
        QString text;
    };
    const int bytes = mib * 1024 * 1024;
    const Shape shapes[] = {
        {"endless line of words", shaped(QStringLiteral("abc "), bytes, false)},
        {"endless line, no break", shaped(QStringLiteral("x"), bytes, false)},
        {"64-byte lines", shaped(QStringLiteral("abc "), bytes, true)},
        {"endless line, wide and combining",
         shaped(QString::fromUtf8("\xc5\xa9\xf0\x9f\x98\x80"
                                  "e\xcc\x81 "),
                bytes, false)},
    };

    std::printf("%d MiB shown, %d presses of each key; µs from press to repainted\n", mib, presses);
    std::printf("%-34s %-18s %10s %10s %10s\n", "text", "key", "median", "p95", "max");
    for (const Shape &shape : shapes) {
        ConsoleView view;
        view.resize(640, 400);
        view.show();
        view.setFocus();
        view.appendText(shape.text);
        bench::drain();
        for (const Key &key : kKeys) {
            view.setCursorPosition(view.characterCount() / 2);
            view.scrollToOffset(view.characterCount() / 2);
            bench::drain();
            std::vector<double> samples;
            samples.reserve(size_t(presses));
            for (int i = 0; i < presses; ++i) {
                const qint64 start = bench::now();
                QTest::keyClick(&view, key.key, key.modifiers);
                bench::drain();
                samples.push_back(double(bench::now() - start) / 1000.0);
            }
            const bench::Summary s = bench::summarise(samples);
            std::printf("%-34s %-18s %10.1f %10.1f %10.1f\n", shape.name, key.name, s.median, s.p95,
                        s.max);
        }
    }
    return 0;
}
