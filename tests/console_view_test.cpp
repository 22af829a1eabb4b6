// The console pane: how its text is cut into rows, and what the user and a screen reader get
// back from it (selection, copy, scrolling, the accessible text).

#include "rules/console_rows.h"
#include "ui/main_window/console/console_accessible.h"
#include "ui/main_window/console/console_view.h"

#include <QAccessible>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QClipboard>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QTextLayout>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Every code point one cell wide, rows of `columns` cells, tabs every 8 cells.
console::ConsoleRows cellRows(int columns)
{
    console::ConsoleRows rows;
    rows.setLayout(columns, console::Advances([](char32_t) { return 1.0; }, 8));
    return rows;
}

QStringList shownRows(const console::ConsoleRows &rows)
{
    QStringList out;
    for (size_t i = 0; i < rows.rowCount(); ++i) {
        const std::string bytes = rows.rowBytes(i);
        out << QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    }
    return out;
}

QStringList shownRows(const ConsoleView &view)
{
    QStringList out;
    for (int i = 0; i < view.rowCount(); ++i)
        out << view.rowText(i);
    return out;
}

// A console of a known size and face, on screen.
struct ShownConsole {
    ConsoleView view;
    explicit ShownConsole(int width = 300, int height = 200)
    {
        QFont font(QStringLiteral("Courier"));
        font.setPixelSize(13);
        view.setFont(font);
        view.resize(width, height);
        view.show();
    }
};

// Where the character at offset lies, as a point the mouse can press on.
QPoint pointAt(const ConsoleView &view, int offset)
{
    const QRect r = view.characterRect(offset);
    return QPoint(r.left() + 1, r.center().y());
}

// What the console tells a screen reader, in order, while a Recorder lives.
struct Told {
    QAccessible::Event type;
    int position;  // the change's offset, or the caret's
    QString text;  // inserted or removed
    int selectionStart = -1, selectionEnd = -1;
};
std::vector<Told> told;
void record(QAccessibleEvent *event)
{
    Told t{event->type(), -1, {}};
    if (event->type() == QAccessible::TextInserted) {
        const auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
        t.position = e->changePosition();
        t.text = e->textInserted();
    } else if (event->type() == QAccessible::TextRemoved) {
        const auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
        t.position = e->changePosition();
        t.text = e->textRemoved();
    } else if (event->type() == QAccessible::TextCaretMoved) {
        t.position = static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition();
    } else if (event->type() == QAccessible::TextSelectionChanged) {
        const auto *e = static_cast<QAccessibleTextSelectionEvent *>(event);
        t.position = e->cursorPosition();
        t.selectionStart = e->selectionStart();
        t.selectionEnd = e->selectionEnd();
    } else {
        return;
    }
    told.push_back(t);
}
// Qt tells the accessibility layer of changes only while a screen reader is there: the
// platform's accessibility is switched on as one would.
void setScreenReader(bool on)
{
    QPlatformAccessibility *platform =
        QGuiApplicationPrivate::platformIntegration()->accessibility();
    QVERIFY(platform);
    platform->setActive(on);
}
struct Recorder {
    QAccessible::UpdateHandler previous;
    Recorder() : previous(QAccessible::installUpdateHandler(record))
    {
        told.clear();
        setScreenReader(true);
    }
    ~Recorder()
    {
        setScreenReader(false);
        QAccessible::installUpdateHandler(previous);
    }
};

// Line 2 is one word longer than three rows of a 300-pixel pane.
const QString wrappedText = QStringLiteral("primeira linha\n") + QString("0123456789").repeated(12)
    + QStringLiteral(" fim\núltima");

}  // namespace

// The console's text area as drawn, and the same line laid out by Qt's text layout on the
// same background, at the same place (the pane's margin) and baseline.
struct Drawn {
    QImage console, layout;
};
Drawn drawnBoth(const QString &line)
{
    ShownConsole c(600, 60);
    c.view.appendText(line);
    Drawn out;
    out.console = c.view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    out.layout = QImage(out.console.size(), QImage::Format_RGB32);
    out.layout.setDevicePixelRatio(out.console.devicePixelRatio());
    out.layout.fill(c.view.palette().color(QPalette::Base));
    QPainter p(&out.layout);
    p.setPen(c.view.palette().color(QPalette::Text));
    QTextLayout layout(line, c.view.font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine row = layout.createLine();
    row.setLineWidth(1e9);
    const int margin = 4;
    row.setPosition(QPointF(0, std::ceil(QFontMetricsF(c.view.font()).ascent()) - row.ascent()));
    layout.endLayout();
    layout.draw(&p, QPointF(margin, margin));
    return out;
}

class ConsoleViewTest : public QObject {
    Q_OBJECT
private slots:
    // As the application does before it makes its windows.
    void initTestCase() { InstallConsoleAccessibility(); }
    // The board's bytes go in as they arrive, a character cut anywhere between two arrivals.
    void bytesAsTheyArrive_data()
    {
        QTest::addColumn<QByteArrayList>("arrivals");
        QTest::addColumn<QString>("shown");
        const QString bad(QChar(0xFFFD));
        QTest::newRow("whole") << QByteArrayList{"ab\xc3\xa9"} << QString::fromUtf8("ab\xc3\xa9");
        QTest::newRow("two bytes cut")
            << QByteArrayList{"\xc3", "\xa9x"} << QString::fromUtf8("\xc3\xa9x");
        QTest::newRow("three bytes, three arrivals")
            << QByteArrayList{"\xe2", "\x82", "\xac"} << QString::fromUtf8("\xe2\x82\xac");
        QTest::newRow("four bytes cut")
            << QByteArrayList{"\xf0\x9f", "\x98\x80"} << QString::fromUtf8("\xf0\x9f\x98\x80");
        QTest::newRow("stray byte") << QByteArrayList{"a\x80"
                                                      "b"}
                                    << "a" + bad + "b";
        QTest::newRow("cut short for good") << QByteArrayList{"\xe2\x82", "A"} << bad + bad + "A";
        QTest::newRow("a lead byte where a continuation should be")
            << QByteArrayList{"\xc3", "\xc3\xa9"} << bad + QString::fromUtf8("\xc3\xa9");
    }
    void bytesAsTheyArrive()
    {
        QFETCH(QByteArrayList, arrivals);
        QFETCH(QString, shown);
        ConsoleView view;
        QString taken;
        for (const QByteArray &bytes : arrivals) {
            const std::string in =
                view.appendBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
            taken += QString::fromUtf8(in.data(), qsizetype(in.size()));
        }
        QCOMPARE(view.toPlainText(), shown);
        QCOMPARE(taken, shown);
        QCOMPARE(view.characterCount(), int(shown.size()));
    }

    void rows_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("short lines") << QByteArray("ab\ncd\n") << 10 << QStringList{"ab", "cd", ""};
        QTest::newRow("word wrap at a blank")
            << QByteArray("hello world again") << 8 << QStringList{"hello ", "world ", "again"};
        QTest::newRow("word longer than the row")
            << QByteArray("ab cdefghij") << 4 << QStringList{"ab ", "cdef", "ghij"};
        QTest::newRow("blank hangs at the edge")
            << QByteArray("abcd efgh") << 4 << QStringList{"abcd ", "efgh"};
        QTest::newRow("tab to the next stop")
            << QByteArray("abc\tdefgh") << 10 << QStringList{"abc\t", "defgh"};
        QTest::newRow("non-ASCII never cut")
            << QByteArray("a\xC3\xA7\xC3\xA3o\xE2\x82\xAC\xF0\x9F\x98\x80z") << 3
            << QStringList{"aç\u00E3", "o€\U0001F600", "z"};
        QTest::newRow("control characters take a cell") << QByteArray("a\x01\rb\x7F"
                                                                      "cd")
                                                        << 3
                                                        << QStringList{"a\x01\r",
                                                                       "b\x7F"
                                                                       "c",
                                                                       "d"};
    }
    // Whole, or one byte at a time (which also splits the multi-byte characters): same rows.
    void rows()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, columns);
        QFETCH(QStringList, rows);
        console::ConsoleRows whole = cellRows(columns);
        whole.append(std::string_view(text.constData(), size_t(text.size())));
        QCOMPARE(shownRows(whole), rows);
        console::ConsoleRows bytes = cellRows(columns);
        for (const char c : text)
            bytes.append(std::string_view(&c, 1));
        QCOMPARE(shownRows(bytes), rows);
        // Laid out afresh (a new width), from the store's blocks: same rows again.
        bytes.setLayout(columns, console::Advances([](char32_t) { return 1.0; }, 8));
        QCOMPARE(shownRows(bytes), rows);
    }

    void piecesAndWholeAgree()
    {
        QString text;
        for (int i = 0; i < 40; ++i)
            text += QStringLiteral("linha %1 com acentuação e\tum tab ").arg(i)
                + QString(i * 7, 'x') + '\n';
        text += QString(3000, 'y');  // a line that never ends
        ShownConsole pieces(300, 200);
        for (qsizetype at = 0; at < text.size(); at += 7)
            pieces.view.appendText(text.mid(at, 7));
        ShownConsole whole(300, 200);
        whole.view.clear();
        whole.view.appendText(text);
        QCOMPARE(pieces.view.toPlainText(), text);
        QCOMPARE(shownRows(pieces.view), shownRows(whole.view));
        QVERIFY(pieces.view.rowCount() > 41 + 3000 / 40);

        // A narrower pane lays out the same text as if it had been that narrow from the start
        // (the scroll bar comes in from the event loop, and narrows both once more).
        pieces.view.resize(220, 200);
        ShownConsole narrow(220, 200);
        narrow.view.clear();
        narrow.view.appendText(text);
        QTRY_COMPARE(shownRows(pieces.view), shownRows(narrow.view));
        QCOMPARE(pieces.view.viewport()->width(), narrow.view.viewport()->width());
        QVERIFY(pieces.view.rowCount() > whole.view.rowCount());
        QCOMPARE(pieces.view.toPlainText(), text);
    }

    void copyGivesBackWhatArrived_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        const int digits = int(wrappedText.indexOf('0'));
        QTest::newRow("inside one row") << 0 << 8;
        QTest::newRow("across rows of one wrapped line") << digits + 30 << digits + 100;
        QTest::newRow("across a line end") << 9 << digits + 5;
        QTest::newRow("up to the last character") << digits + 110 << int(wrappedText.size());
    }
    // Pressed, dragged and released with the mouse; copied with the keyboard.
    void copyGivesBackWhatArrived()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        ShownConsole c;
        c.view.clear();
        c.view.appendText(wrappedText);
        QVERIFY(c.view.rowCount() >= 6);  // the digits take several rows
        QWidget *area = c.view.viewport();
        const QPoint endPoint = end < wrappedText.size()
            ? pointAt(c.view, end)
            : QPoint(area->width() - 2, c.view.characterRect(end).center().y());
        QTest::mousePress(area, Qt::LeftButton, {}, pointAt(c.view, start));
        QTest::mouseMove(area, endPoint);
        QTest::mouseRelease(area, Qt::LeftButton, {}, endPoint);
        QCOMPARE(c.view.selectedText(), wrappedText.mid(start, end - start));
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(&c.view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), wrappedText.mid(start, end - start));
    }

    void wordAllAndMenu()
    {
        ShownConsole c;
        c.view.clear();
        c.view.appendText(wrappedText);
        QTest::mouseDClick(c.view.viewport(), Qt::LeftButton, {}, pointAt(c.view, 11));
        QCOMPARE(c.view.selectedText(), QString("linha"));

        QScopedPointer<QMenu> menu(c.view.createStandardContextMenu());
        const QList<QAction *> actions = menu->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0]->text(), QString("Copiar"));
        QCOMPARE(actions[1]->text(), QString("Selecionar tudo"));
        actions[1]->trigger();
        QGuiApplication::clipboard()->clear();
        actions[0]->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), wrappedText);

        c.view.setCursorPosition(3);
        QTest::keyClick(&c.view, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(c.view.selectedText(), wrappedText);
    }

    // With the focus the pane shows a line over its frame and the caret; nothing else changes.
    void focusShows()
    {
        ShownConsole c;
        c.view.appendText(QStringLiteral("VELMORA 1\nFirmware 1.0 pronto\n"));
        c.view.setCursorPosition(3);
        c.view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&c.view));
        c.view.clearFocus();
        QTRY_VERIFY(!c.view.hasFocus());
        const QImage before = c.view.grab().toImage();
        c.view.setFocus();
        QTRY_VERIFY(c.view.hasFocus());
        const QImage after = c.view.grab().toImage();
        QCOMPARE(after.size(), before.size());
        const QRect caret = c.view.characterRect(3).translated(c.view.viewport()->pos());
        const QColor highlight = c.view.palette().color(QPalette::Highlight);
        int frame = 0, changedElsewhere = 0;
        for (int y = 0; y < after.height(); ++y) {
            for (int x = 0; x < after.width(); ++x) {
                const bool edge =
                    x == 0 || y == 0 || x == after.width() - 1 || y == after.height() - 1;
                if (edge) {
                    frame += after.pixelColor(x, y) == highlight;
                    continue;
                }
                if (after.pixel(x, y) != before.pixel(x, y)
                    && !caret.adjusted(-1, 0, 1, 0).contains(x, y))
                    ++changedElsewhere;
            }
        }
        QVERIFY2(frame > after.width(), qPrintable(QString("%1 frame pixels").arg(frame)));
        QCOMPARE(changedElsewhere, 0);
        QVERIFY2(after.copy(caret) != before.copy(caret), "no caret");
    }

    void followsTheEndUnlessScrolledUp()
    {
        ShownConsole c;
        QScrollBar *bar = c.view.verticalScrollBar();
        for (int i = 0; i < 100; ++i)
            c.view.appendText(QStringLiteral("linha %1\n").arg(i));
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        QTest::keyClick(&c.view, Qt::Key_PageUp);  // the user goes back to read
        const int reading = bar->value();
        QVERIFY(reading < bar->maximum());
        c.view.appendText(QStringLiteral("mais uma\n"));
        QCOMPARE(bar->value(), reading);
        QTest::keyClick(&c.view, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(bar->value(), bar->maximum());
        c.view.appendText(QStringLiteral("e outra\n"));
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(c.view.rowText(bar->value() + c.view.rowsInView() - 2), QString("e outra"));
        QTest::keyClick(&c.view, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(bar->value(), 0);
    }

    // Arrivals repaint only what changed and move what was drawn: what ends up on screen
    // must be what a full paint of the same text shows.
    void screenAfterArrivalsMatchesAFullPaint()
    {
        QString text;
        for (int i = 0; i < 30; ++i)
            text += QStringLiteral("linha %1 ").arg(i) + QString(i * 5, QChar('a' + i % 26)) + '\n';
        text += QString(500, '#');
        ShownConsole pieces;
        QVERIFY(QTest::qWaitForWindowExposed(&pieces.view));
        for (qsizetype at = 0; at < text.size(); at += 13) {
            pieces.view.appendText(text.mid(at, 13));
            QCoreApplication::processEvents();
        }
        ShownConsole whole;
        QVERIFY(QTest::qWaitForWindowExposed(&whole.view));
        whole.view.clear();
        whole.view.appendText(text);
        QCoreApplication::processEvents();
        QCOMPARE(pieces.view.verticalScrollBar()->value(), whole.view.verticalScrollBar()->value());
        const auto shown = [](ConsoleView &v) {
            return QGuiApplication::primaryScreen()->grabWindow(v.winId()).toImage();
        };
        const QImage full = shown(whole.view);
        QVERIFY(full.size() == whole.view.size() && full != QImage(full.size(), full.format()));
        QTRY_COMPARE(shown(pieces.view), full);
    }

    // The console's scroll bar keeps its picture between arrivals: it must be the picture Qt
    // draws for a scroll bar in the same state, and follow the text as it grows.
    void scrollBarDrawnAsQtDrawsIt()
    {
        ShownConsole c;
        QVERIFY(QTest::qWaitForWindowExposed(&c.view));
        QScrollBar *bar = c.view.verticalScrollBar();
        QScrollBar plain(Qt::Vertical);
        plain.setPalette(bar->palette());
        const auto picture = [](QScrollBar *b) {
            return b->grab().toImage().convertToFormat(QImage::Format_RGB32);
        };
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 40 * (round + 1); ++i)
                c.view.appendText(QStringLiteral("linha %1\n").arg(i));
            QCoreApplication::processEvents();
            plain.resize(bar->size());
            plain.setRange(bar->minimum(), bar->maximum());
            plain.setPageStep(bar->pageStep());
            plain.setValue(bar->value());
            QCOMPARE(picture(bar), picture(&plain));
        }
        bar->setValue(0);
        plain.setValue(0);
        QCOMPARE(picture(bar), picture(&plain));
    }

    // Right-to-left and joined letters, and emoji sequences, are drawn as Qt's text layout draws
    // them, not code point by code point. (Without a colour emoji face both draw the emoji as
    // the same empty boxes.)
    void shapedLinesAsQtLaysThemOut_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("hebrew") << QString::fromUtf8("שלום עולם, ממסר 1");
        QTest::newRow("arabic") << QString::fromUtf8("مرحبا بالعالم");
        QTest::newRow("emoji: family, flag, skin tone")
            << QString::fromUtf8("família 👨‍👩‍👧 bandeira 🇧🇷 ok 👍🏽");
    }
    void shapedLinesAsQtLaysThemOut()
    {
        QFETCH(QString, line);
        const Drawn drawn = drawnBoth(line);
        if (!qEnvironmentVariableIsEmpty("TARVEK_CONSOLE_PICTURES")) {
            const QString stem = qEnvironmentVariable("TARVEK_CONSOLE_PICTURES") + "/"
                + QString(QTest::currentDataTag()).section(':', 0, 0);
            drawn.console.save(stem + "-console.png");
            drawn.layout.save(stem + "-layout.png");
        }
        QCOMPARE(drawn.console, drawn.layout);
    }

    void clearEmptiesEverything()
    {
        ShownConsole c;
        for (int i = 0; i < 100; ++i)
            c.view.appendText(QStringLiteral("linha %1\n").arg(i));
        c.view.selectAll();
        c.view.clear();
        QCOMPARE(c.view.toPlainText(), QString());
        QCOMPARE(c.view.selectedText(), QString());
        QCOMPARE(c.view.characterCount(), 0);
        QCOMPARE(c.view.rowCount(), 1);
        QCOMPARE(c.view.verticalScrollBar()->maximum(), 0);
        c.view.appendText(QStringLiteral("de novo"));
        QCOMPARE(c.view.toPlainText(), QString("de novo"));
    }

    // Past its bound the console keeps the most recent whole lines (rows, for a line longer
    // than the bound), and a screen reader's copy, built from the inserted and removed texts it
    // is told, stays the console's text.
    void historyBound_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("unit");  // what the board sends, over and over
        QTest::addColumn<bool>("wholeLines");
        QTest::newRow("bytes") << 6400 << 100000 << QStringLiteral("linha %1 ção\n") << true;
        QTest::newRow("lines") << 100000 << 1280 << QStringLiteral("%1\n") << true;
        QTest::newRow("empty lines") << 100000 << 1280 << QStringLiteral("\n") << true;
        QTest::newRow("one endless line")
            << 6400 << 100000 << QStringLiteral("sem fim %1 📻 ") << false;
    }
    void historyBound()
    {
        QFETCH(int, bytes);
        QFETCH(int, lines);
        QFETCH(QString, unit);
        QFETCH(bool, wholeLines);
        ShownConsole c;
        c.view.setHistoryBound({std::uint64_t(bytes), std::uint64_t(lines)});
        Recorder recorder;
        QString all;
        for (int i = 0; i < 3000; ++i)
            all += unit.contains(QLatin1String("%1")) ? unit.arg(i) : unit;
        // In pieces of about 7 characters, never between the two halves of one (as the decoder
        // hands them over).
        int arrivals = 0;
        for (qsizetype at = 0, n = 0; at < all.size(); at += n, ++arrivals) {
            n = qMin<qsizetype>(7, all.size() - at);
            if (all.at(at + n - 1).isHighSurrogate())
                ++n;
            c.view.appendText(all.mid(at, n));
        }

        const QString kept = c.view.toPlainText();
        QVERIFY(kept.size() < all.size());
        QVERIFY(all.endsWith(kept));
        const QByteArray keptBytes = kept.toUtf8();
        QVERIFY(keptBytes.size() <= bytes);
        QVERIFY(kept.count(QLatin1Char('\n')) + 1 <= lines);
        // Dropped in steps of a 64th of the bound: never more than a step (and a line) too much.
        const int step = bytes / 64, lineStep = lines / 64;
        const int longestUnit = int(all.right(unit.size() + 3).toUtf8().size());
        if (keptBytes.size() < bytes - step - longestUnit)
            QVERIFY(kept.count(QLatin1Char('\n')) + 1 >= lines - lineStep - 1);
        if (wholeLines)
            QCOMPARE(all.at(all.size() - kept.size() - 1), QChar('\n'));
        QCOMPARE(c.view.characterCount(), int(kept.size()));
        QCOMPARE(c.view.verticalScrollBar()->value(), c.view.verticalScrollBar()->maximum());
        QCOMPARE(c.view.rowText(c.view.rowCount() - 1), shownRows(c.view).constLast());

        QString copy;
        int removals = 0;
        for (const Told &t : told) {
            if (t.type == QAccessible::TextInserted) {
                copy.insert(t.position, t.text);
            } else if (t.type == QAccessible::TextRemoved) {
                QCOMPARE(t.position, 0);
                QCOMPARE(copy.left(t.text.size()), t.text);
                copy.remove(t.position, t.text.size());
                ++removals;
            }
        }
        QCOMPARE(copy, kept);
        QVERIFY(removals > 1);
        QVERIFY(removals < arrivals / 2);  // not one per arrival
    }

    // The guide tells the operator how much the console keeps.
    void guideStatesTheBound()
    {
        const console::HistoryBound bound;
        QCOMPARE(ConsoleView().historyBound().bytes, bound.bytes);
        QFile guide(QStringLiteral(TARVEK_GUIDE));
        QVERIFY(guide.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(guide.readAll()).simplified();
        QVERIFY(
            text.contains(QStringLiteral("os últimos %1 MiB").arg(bound.bytes / (1024 * 1024))));
        QCOMPARE(bound.lines, std::uint64_t(1000000));
        QVERIFY(text.contains(QStringLiteral("o último milhão de linhas")));
    }

    // A selection and a scroll position in the kept text stay on the same text; once the text
    // they were on is dropped they end, and the caret goes to the start.
    void dropKeepsTheView()
    {
        ShownConsole c;
        c.view.setHistoryBound({6400, 1000});
        QScrollBar *bar = c.view.verticalScrollBar();
        int line = 0;
        const auto more = [&c, &line](int n) {
            for (int i = 0; i < n; ++i, ++line)
                c.view.appendText(
                    QStringLiteral("linha %1 do quadro\n").arg(line, 4, 10, QChar('0')));
        };
        more(400);  // 21 bytes a line: past the bound already
        bar->setValue(bar->maximum() - 2 * c.view.rowsInView());  // the user reads back
        const QString latest = QStringLiteral("linha 0390");
        const int at = int(c.view.toPlainText().indexOf(latest));
        QVERIFY(at > 0);
        c.view.setSelection(at, at + int(latest.size()));
        const int top = bar->value();
        QVERIFY(top < bar->maximum());
        const QString topRow = c.view.rowText(top);
        const QString firstBefore = c.view.rowText(0);

        Recorder recorder;
        more(30);  // drops what lies before the view
        QVERIFY(c.view.rowText(0) != firstBefore);
        QCOMPARE(c.view.selectedText(), latest);
        QCOMPARE(c.view.rowText(bar->value()), topRow);
        int start = 0, end = 0;
        c.view.selection(&start, &end);
        QCOMPARE(c.view.textRange(start, end), latest);
        // The screen reader hears where the selection and the caret now are, after the removal.
        const auto removal = std::find_if(told.begin(), told.end(), [](const Told &t) {
            return t.type == QAccessible::TextRemoved;
        });
        QVERIFY(removal != told.end());
        QVERIFY(
            std::find_if(removal, told.end(),
                         [](const Told &t) { return t.type == QAccessible::TextSelectionChanged; })
            != told.end());
        const auto selected = std::find_if(told.rbegin(), told.rend(), [](const Told &t) {
            return t.type == QAccessible::TextSelectionChanged;
        });
        QCOMPARE(std::make_pair(selected->selectionStart, selected->selectionEnd),
                 std::make_pair(start, end));
        const auto caret = std::find_if(told.rbegin(), told.rend(), [](const Told &t) {
            return t.type == QAccessible::TextCaretMoved;
        });
        QVERIFY(caret != told.rend());
        QCOMPARE(caret->position, c.view.cursorPosition());
        QCOMPARE(c.view.cursorPosition(), end);

        more(400);  // the selected line and the rows in view go
        QVERIFY(!c.view.toPlainText().contains(latest));
        QVERIFY(!c.view.hasSelectedText());
        QCOMPARE(c.view.selectedText(), QString());
        QCOMPARE(c.view.cursorPosition(), 0);
        QCOMPARE(bar->value(), 0);
        QCOMPARE(c.view.rowText(0), c.view.toPlainText().section('\n', 0, 0));
        const auto lastCaret = std::find_if(told.rbegin(), told.rend(), [](const Told &t) {
            return t.type == QAccessible::TextCaretMoved;
        });
        QCOMPARE(lastCaret->position, 0);
    }

    void accessibleText()
    {
        ShownConsole c;
        c.view.setAccessibleName(QStringLiteral("DEBUG SERIAL"));
        const QString text =
            QStringLiteral("ok \U0001F600 pronto\nsegunda linha\n") + QString(100, 'z');
        c.view.clear();
        c.view.appendText(text);
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&c.view);
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::EditableText);
        QVERIFY(a->state().readOnly);
        QCOMPARE(a->text(QAccessible::Name), QString("DEBUG SERIAL"));
        QAccessibleTextInterface *t = a->textInterface();
        QVERIFY(t);
        QCOMPARE(t->characterCount(), int(text.size()));
        QCOMPARE(t->text(0, int(text.size())), text);
        QCOMPARE(t->text(6, 12), QString("pronto"));

        int start = 0, end = 0;
        QCOMPARE(t->textAtOffset(3, QAccessible::CharBoundary, &start, &end),
                 QString("\U0001F600"));
        QCOMPARE(end - start, 2);
        QCOMPARE(t->textAtOffset(8, QAccessible::WordBoundary, &start, &end), QString("pronto"));
        const int second = int(text.indexOf("segunda"));
        QCOMPARE(t->textAtOffset(second + 3, QAccessible::LineBoundary, &start, &end),
                 QString("segunda linha\n"));
        QCOMPARE(start, second);
        QCOMPARE(t->textBeforeOffset(second + 3, QAccessible::LineBoundary, &start, &end),
                 QString("ok \U0001F600 pronto\n"));
        // A line wider than the pane: a line is a row as shown.
        const int zs = int(text.indexOf('z'));
        const QString firstRow = t->textAtOffset(zs + 1, QAccessible::LineBoundary, &start, &end);
        QVERIFY(firstRow.size() > 10 && firstRow.size() < 100);
        QCOMPARE(firstRow, QString(firstRow.size(), 'z'));
        QCOMPARE(t->textAfterOffset(zs + 1, QAccessible::LineBoundary, &start, &end).at(0),
                 QChar('z'));
        QCOMPARE(start, zs + int(firstRow.size()));

        t->setSelection(0, second, second + 7);
        QCOMPARE(c.view.selectedText(), QString("segunda"));
        QCOMPARE(t->selectionCount(), 1);
        t->selection(0, &start, &end);
        QCOMPARE(std::make_pair(start, end), std::make_pair(second, second + 7));
        QCOMPARE(t->cursorPosition(), second + 7);
        QCOMPARE(t->offsetAtPoint(c.view.viewport()->mapToGlobal(pointAt(c.view, second + 4))),
                 second + 4);
    }
};

QTEST_MAIN(ConsoleViewTest)
#include "console_view_test.moc"
