// The main window's limited edits and lists on a real X server, where the primary selection,
// the edits' own context menus and the lists' popups behave as the user meets them.

#include "support/window.h"
#include "ui/application.h"
#include "ui/main_window/console/console_view.h"
#include "ui/main_window/widgets/limited_edit.h"
#include "ui/main_window/main_window.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace {

// The routes by which text can reach a line edit. enter() has one case for each, and the rows of
// enteredTextKeepsTheLimits cross them with every limit, so a new route needs an entry in both
// places.
enum class WayIn { CtrlV, ShiftInsert, ContextMenu, MiddleButton, Drop, InputMethod };

// A point inside the edit past its last character: a click or a drop there puts the caret at
// the end.
QPoint pastTheText(QWidget *edit)
{
    // Four pixels in from the right edge, at half height. This lies past the text only while the
    // text is shorter than the edit is wide, which the short strings of these tests rely on.
    return QPoint(edit->width() - 4, edit->height() / 2);
}

// Right-clicks the edit, as the user does, and clicks "Paste" in the menu that opens.
void pasteFromContextMenu(QLineEdit *edit)
{
    // The click goes to the top-level window, not to the edit, so that Qt finds the widget under
    // the point and opens the context menu itself. The point therefore has to be mapped into the
    // window's coordinates.
    QWidget *top = edit->window();
    QTest::mouseClick(top->windowHandle(), Qt::RightButton, {},
                      edit->mapTo(top, pastTheText(edit)));
    // A failing check in here leaves only this function, not the test that called it. Callers have
    // to ask QTest::currentTestFailed() before they go on.
    QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    // The entry is recognised by its shortcut, which Qt shows after a tab in the action's text,
    // and not by its label, which depends on the language in use.
    const QString shortcut =
        QLatin1Char('\t') + QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
    QAction *paste = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->text().endsWith(shortcut))
            paste = action;
    }
    QVERIFY2(paste, "no menu entry shows the paste shortcut");
    QVERIFY(paste->isEnabled());
    QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {},
                      menu->actionGeometry(paste).center());
    // The menu must be gone before returning, or a later wait for an active popup could find this
    // one instead of its own.
    QTRY_VERIFY(!QApplication::activePopupWidget());
}

// Brings the text into the edit by the given way. The edit should already have the focus and its
// caret at the end, since the keyboard and input method cases insert at the caret; the mouse and
// drop cases aim past the text themselves.
void enter(QLineEdit *edit, WayIn way, const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    switch (way) {
    case WayIn::CtrlV:
        clipboard->setText(text);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        break;
    case WayIn::ShiftInsert:
        clipboard->setText(text);
        QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
        break;
    case WayIn::ContextMenu:
        clipboard->setText(text);
        pasteFromContextMenu(edit);
        break;
    case WayIn::MiddleButton: {
        // Only the primary selection is set here, because on X11 the middle button pastes from
        // that and not from the clipboard that Ctrl+V reads.
        clipboard->setText(text, QClipboard::Selection);
        QWidget *top = edit->window();
        QTest::mouseClick(top->windowHandle(), Qt::MiddleButton, {},
                          edit->mapTo(top, pastTheText(edit)));
        break;
    }
    case WayIn::Drop: {
        QMimeData data;
        data.setText(text);
        // The three events follow the order of a real drag: enter, move, drop. They are sent
        // straight to the edit and handled before sendEvent returns, so the data may live on the
        // stack.
        QDragEnterEvent enter(pastTheText(edit), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(edit, &enter);
        QDragMoveEvent move(pastTheText(edit), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(edit, &move);
        QDropEvent drop(pastTheText(edit), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(edit, &drop);
        break;
    }
    case WayIn::InputMethod: {
        QInputMethodEvent composed;
        // A commit string with no composition before it, as when an input method delivers finished
        // text. It arrives as one piece and not as key presses.
        composed.setCommitString(text);
        QApplication::sendEvent(edit, &composed);
        break;
    }
    }
}

// Finds a line edit anywhere below the main window by its object name. The name must belong to an
// existing QLineEdit, since findChild gives null otherwise and the tests use the result directly.
QLineEdit *edit(const QString &name)
{
    return frmPrincipal->findChild<QLineEdit *>(name);
}

// Four lines in the console: the third longer than the second, the fourth with a flag (two code
// points, four UTF-16 units, one character on screen) at offset 95. Its end is offset 103.
const QString consoleLines = QStringLiteral("VELMORA 1 - Controladora\n"
                                            "Firmware 1.0 pronto\n"
                                            "terceira linha, mais longa que a segunda\n")
    + QStringLiteral("bandeira ") + QString::fromUtf8("\xF0\x9F\x87\xA7\xF0\x9F\x87\xB7")
    + QStringLiteral(" fim");

// Clears the console first, so that the offsets counted in consoleLines start at 0 whatever was
// shown before, and gives it the focus for the key tests.
ConsoleView *shownConsole()
{
    ConsoleView *console = frmPrincipal->Memo1;
    console->clear();
    console->appendText(consoleLines);
    console->setFocus();
    return console;
}

// One pixel right of the character's left edge, so that the point falls on that character and not
// on the border with the one before it.
QPoint pointAtOffset(ConsoleView *console, int offset)
{
    const QRect r = console->characterRect(offset);
    return QPoint(r.left() + 1, r.center().y());
}

// Delivers one mouse event to the viewport, where a scroll area receives them. The last argument
// is the state of the buttons after the event: the left one for a press, a double click or a drag,
// none for a release.
void sendMouse(ConsoleView *console, QEvent::Type type, int offset, Qt::MouseButtons held)
{
    const QPointF at = pointAtOffset(console, offset);
    QMouseEvent event(type, at, console->viewport()->mapToGlobal(at), Qt::LeftButton, held, {});
    QApplication::sendEvent(console->viewport(), &event);
}

// A selection as offsets in the text, start before end whichever side the caret is on. With
// nothing selected the key tests expect both to equal the caret.
struct Selected {
    int start, end;
};

Selected selectionOf(ConsoleView *console)
{
    Selected s{};
    console->selection(&s.start, &s.end);
    return s;
}

}  // namespace

// Lets a WayIn travel through the test data column "way". The macro specialises a Qt template, so
// it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(WayIn)

class X11Test : public QObject {
    Q_OBJECT
private slots:
    // When a check fails here, Qt Test runs none of the test functions. Without a primary
    // selection, the middle button rows and the console's selection tests would have nothing to
    // work on.
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        QVERIFY(QGuiApplication::clipboard()->supportsSelection());
    }
    // Qt Test runs init and cleanup around each data row, not just around each function, and
    // cleanup also after a failure. The clipboards belong to the application and not to the
    // windows, so tests that depend on their contents set them first.
    void init() { QVERIFY(showFreshWindows()); }
    void cleanup() { DestroyWindows(); }

    // Whatever way the text comes in, it is taken whole or refused whole.
    void enteredTextKeepsTheLimits_data()
    {
        QTest::addColumn<WayIn>("way");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("after");
        const QList<QPair<WayIn, const char *>> ways = {
            {WayIn::CtrlV, "ctrl+v"},
            {WayIn::ShiftInsert, "shift+insert"},
            {WayIn::ContextMenu, "context menu"},
            {WayIn::MiddleButton, "middle button"},
            {WayIn::Drop, "drop"},
            {WayIn::InputMethod, "input method"},
        };
        struct Case {
            const char *what, *name, *before, *entered, *after;
        };
        // A row that expects a refusal repeats "before" as "after", and the test tells a refusal
        // by that equality; a row whose text is taken must therefore change the edit. Refusal is
        // of the whole: "683" with "12" pasted stays "683" and does not become "6831", although
        // one digit would still fit. Likewise "N0CALL" has six characters and "-PY2A" five, one
        // over the ten allowed, so none of the five goes in.
        const Case cases[] = {
            {"tolerance takes digits", "edtTolerancia", "", "750", "750"},
            {"tolerance refuses letters", "edtTolerancia", "", "5AB", ""},
            {"tolerance refuses a sign", "edtTolerancia", "1", "-2", "1"},
            {"password takes four digits", "senha", "", "6831", "6831"},
            {"password refuses a call sign", "senha", "", "68N0CALL", ""},
            {"password refuses a fifth digit", "senha", "683", "12", "683"},
            {"call sign takes ten of any kind", "edtIndicativo", "", "PY2-AB/ 10", "PY2-AB/ 10"},
            {"call sign refuses an eleventh", "edtIndicativo", "N0CALL", "-PY2A", "N0CALL"},
            // The board's string carries printable ASCII only, one byte a character.
            {"call sign refuses an accent", "edtIndicativo", "PY2", "ÁBC", "PY2"},
            {"call sign refuses an escape", "edtIndicativo", "PY2", "A\x1b[2J", "PY2"},
        };
        // Six ways times ten cases give sixty rows, named like "drop: tolerance takes digits".
        for (const auto &[way, wayName] : ways) {
            for (const Case &c : cases) {
                QTest::addRow("%s: %s", wayName, c.what)
                    << way << c.name << c.before << c.entered << c.after;
            }
        }
    }
    void enteredTextKeepsTheLimits()
    {
        QFETCH(WayIn, way);
        QFETCH(QString, name);
        QFETCH(QString, before);
        QFETCH(QString, entered);
        QFETCH(QString, after);
        QLineEdit *e = edit(name);
        // setText leaves the caret at the end, so what is entered is appended. It also comes
        // before the spy is made, so the starting text cannot add to the count of refusals.
        e->setText(before);
        e->setFocus();
        // A refusal rings the bell, once, whatever the way in; taking the text rings nothing.
        QSignalSpy bells(qobject_cast<LimitedEdit *>(e), &LimitedEdit::refused);
        enter(e, way, entered);
        // Stops here if the context menu helper failed, since its checks return only from the
        // helper and the comparisons below would report a misleading second failure.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(e->text(), after);
        QCOMPARE(bells.size(), after == before ? 1 : 0);
    }

    // Settings loaded from a file or the board are shown as they are; the user can correct them.
    void programTextStaysAndCanBeShortened_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("programText");
        QTest::newRow("password with letters") << "senha"
                                               << "68N0CALL";
        QTest::newRow("tolerance with letters") << "edtTolerancia"
                                                << "5AB";
        // Twelve characters: the Backspace and the Delete leave "Y2ABC/QRP-", which is exactly
        // ten, so the X pasted at the end is one too many. In the other two rows the X is refused
        // for being a letter.
        QTest::newRow("long call sign") << "edtIndicativo"
                                        << "PY2ABC/QRP-1";
    }
    void programTextStaysAndCanBeShortened()
    {
        QFETCH(QString, name);
        QFETCH(QString, programText);
        QLineEdit *e = edit(name);
        e->setText(programText);
        QCOMPARE(e->text(), programText);
        e->setFocus();
        // Moves the caret without marking text, so that Backspace takes one character and not a
        // selection.
        e->end(false);
        QTest::keyClick(e, Qt::Key_Backspace);
        // The shorter text may still break the limits: "68N0CALL" becomes "68N0CAL", with letters
        // and more than four characters. Removing must be allowed all the same, or the user could
        // never get back to a valid text.
        QCOMPARE(e->text(), programText.chopped(1));
        e->home(false);
        QTest::keyClick(e, Qt::Key_Delete);
        QCOMPARE(e->text(), programText.mid(1).chopped(1));
        // What is pasted into it still obeys the limits.
        enter(e, WayIn::ContextMenu, QStringLiteral("X"));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(e->text(), programText.mid(1).chopped(1));
    }

    // Undo and redo are changes by the user too: they cannot bring back what the limits refuse.
    void undoKeepsTheLimits()
    {
        QLineEdit *e = frmPrincipal->senha;
        // Six digits, two more than the user may enter, which only program text can bring in.
        e->setText("123456");
        e->setFocus();
        e->end(false);
        QTest::keyClick(e, Qt::Key_Backspace);
        QCOMPARE(e->text(), QString("12345"));
        QTest::keyClick(e, Qt::Key_Z, Qt::ControlModifier);
        // Undoing the Backspace would give "123456" again, still over four digits, so the edit has
        // to stay at five.
        QCOMPARE(e->text(), QString("12345"));
        // With five digits left, no typed digit would be accepted; the second half needs an empty
        // edit.
        e->clear();
        QTest::keyClicks(e, "12");
        QTest::keyClick(e, Qt::Key_Z, Qt::ControlModifier);
        // Here both the undo and the redo lead to texts within the limits, so both must work. The
        // two typed digits go and come back as one step.
        QCOMPARE(e->text(), QString());
        e->redo();
        QCOMPARE(e->text(), QString("12"));
    }

    // A list with more items than it may show opens scrolled, whatever the style's habit.
    // Text selected in the console with the mouse goes to the X11 primary selection, and the
    // console's own menu copies it to the clipboard.
    void consoleSelectionReachesBothClipboards()
    {
        ConsoleView *console = frmPrincipal->Memo1;
        // Appended without clearing, so the check below relies on the console's first visible row
        // starting with VELMORA.
        console->appendText("VELMORA 1 - Controladora RX TX LINK\nFirmware 1.0 pronto\n");
        QClipboard *clipboard = QGuiApplication::clipboard();
        // Both clipboards start from a known text, so that the test can tell which of them a step
        // has changed.
        clipboard->setText(QStringLiteral("antes"), QClipboard::Selection);
        clipboard->setText(QStringLiteral("antes"));

        QWidget *area = console->viewport();
        const int y = QFontMetrics(console->font()).height() / 2 + 3;  // the first row
        QTest::mousePress(area, Qt::LeftButton, {}, QPoint(2, y));
        // Drags over a quarter of the width along the first row. How many characters that takes
        // depends on the font, so the test compares with selectedText() and fixes only the
        // beginning.
        QTest::mouseMove(area, QPoint(area->width() / 4, y));
        QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(area->width() / 4, y));
        const QString selected = console->selectedText();
        QVERIFY2(selected.startsWith("VELMORA"), qPrintable(selected));
        QTRY_COMPARE(clipboard->text(QClipboard::Selection), selected);
        // Selecting must fill the primary selection alone; the clipboard changes only on an
        // explicit copy.
        QCOMPARE(clipboard->text(), QStringLiteral("antes"));

        QWidget *top = console->window();
        // An eighth of the width is half way along the dragged stretch, so the right click lands
        // inside it.
        QTest::mouseClick(top->windowHandle(), Qt::RightButton, {},
                          area->mapTo(top, QPoint(area->width() / 8, y)));
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QAction *copy = nullptr;
        for (QAction *action : menu->actions()) {
            // The ampersand that marks the mnemonic can stand anywhere in the label, so it is
            // taken out first. text() returns a copy, and the action keeps its own label. Only the
            // beginning is compared, as a shortcut may follow.
            if (action->text().remove('&').startsWith(QStringLiteral("Copiar")))
                copy = action;
        }
        QVERIFY(copy && copy->isEnabled());
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {},
                          menu->actionGeometry(copy).center());
        QTRY_COMPARE(clipboard->text(), selected);
    }

    // The console's keys, from a caret (and the anchor of a selection) to where they lead.
    void consoleKeys_data()
    {
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<int>("caretAfter");
        QTest::addColumn<int>("selectionStart");
        QTest::addColumn<int>("selectionEnd");
        // The length of consoleLines in UTF-16 units, and so the last place the caret can take.
        const int end = 103;
        struct Case {
            const char *what;
            int anchor, caret;
            QKeySequence keys;
            int caretAfter, selectionStart, selectionEnd;
        };
        // The four lines start at offsets 0, 25, 45 and 86 and end at 24, 44, 85 and 103. Down
        // from 23 (column 23) stops at 44, as the second line has only 19 characters; a second
        // Down reaches 45 + 23 = 68, so the wanted column must outlive the short line. The page
        // keys are expected to reach the ends of the text, which takes a view at least as tall as
        // these four lines. Without Shift, Left and Right only drop a selection: from 2 to 10,
        // Right gives 10 and not 11.
        const Case cases[] = {
            {"right", 0, 0, QKeySequence(Qt::Key_Right), 1, 1, 1},
            {"left at the start", 0, 0, QKeySequence(Qt::Key_Left), 0, 0, 0},
            {"right over a line end", 24, 24, QKeySequence(Qt::Key_Right), 25, 25, 25},
            {"left over a line end", 25, 25, QKeySequence(Qt::Key_Left), 24, 24, 24},
            {"right over a flag", 95, 95, QKeySequence(Qt::Key_Right), 99, 99, 99},
            {"left over a flag", 99, 99, QKeySequence(Qt::Key_Left), 95, 95, 95},
            {"ctrl+right to the next word", 0, 0, QKeySequence(Qt::CTRL | Qt::Key_Right), 8, 8, 8},
            {"ctrl+right over a line end", 12, 12, QKeySequence(Qt::CTRL | Qt::Key_Right), 25, 25,
             25},
            {"ctrl+left to the word's start", 14, 14, QKeySequence(Qt::CTRL | Qt::Key_Left), 12, 12,
             12},
            {"down keeps the column", 3, 3, QKeySequence(Qt::Key_Down), 28, 28, 28},
            {"up keeps the column", 28, 28, QKeySequence(Qt::Key_Up), 3, 3, 3},
            {"down to a shorter line", 23, 23, QKeySequence(Qt::Key_Down), 44, 44, 44},
            {"down twice comes back to the column", 23, 23,
             QKeySequence(Qt::Key_Down, Qt::Key_Down), 68, 68, 68},
            {"up on the first line stays", 3, 3, QKeySequence(Qt::Key_Up), 3, 3, 3},
            {"home", 30, 30, QKeySequence(Qt::Key_Home), 25, 25, 25},
            {"end", 30, 30, QKeySequence(Qt::Key_End), 44, 44, 44},
            {"ctrl+home", 30, 30, QKeySequence(Qt::CTRL | Qt::Key_Home), 0, 0, 0},
            {"ctrl+end", 30, 30, QKeySequence(Qt::CTRL | Qt::Key_End), end, end, end},
            {"page down past the end", 3, 3, QKeySequence(Qt::Key_PageDown), end, end, end},
            {"page up past the start", 30, 30, QKeySequence(Qt::Key_PageUp), 0, 0, 0},
            {"shift+right", 0, 0, QKeySequence(Qt::SHIFT | Qt::Key_Right), 1, 0, 1},
            {"shift+left shrinks a selection", 2, 10, QKeySequence(Qt::SHIFT | Qt::Key_Left), 9, 2,
             9},
            {"shift+end", 2, 2, QKeySequence(Qt::SHIFT | Qt::Key_End), 24, 2, 24},
            {"shift+home", 30, 30, QKeySequence(Qt::SHIFT | Qt::Key_Home), 25, 25, 30},
            {"shift+down", 3, 3, QKeySequence(Qt::SHIFT | Qt::Key_Down), 28, 3, 28},
            {"shift+up", 28, 28, QKeySequence(Qt::SHIFT | Qt::Key_Up), 3, 3, 28},
            {"shift+page down", 3, 3, QKeySequence(Qt::SHIFT | Qt::Key_PageDown), end, 3, end},
            {"shift+page up", 30, 30, QKeySequence(Qt::SHIFT | Qt::Key_PageUp), 0, 0, 30},
            {"ctrl+shift+end", 30, 30, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_End), end, 30,
             end},
            {"ctrl+shift+home", 30, 30, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Home), 0, 0,
             30},
            {"ctrl+shift+left", 14, 14, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Left), 12, 12,
             14},
            {"right leaves a selection at its end", 2, 10, QKeySequence(Qt::Key_Right), 10, 10, 10},
            {"left leaves a selection at its start", 10, 2, QKeySequence(Qt::Key_Left), 2, 2, 2},
        };
        for (const Case &c : cases) {
            QTest::newRow(c.what) << c.anchor << c.caret << c.keys << c.caretAfter
                                  << c.selectionStart << c.selectionEnd;
        }
    }
    void consoleKeys()
    {
        QFETCH(int, anchor);
        QFETCH(int, caret);
        QFETCH(QKeySequence, keys);
        QFETCH(int, caretAfter);
        QFETCH(int, selectionStart);
        QFETCH(int, selectionEnd);
        ConsoleView *console = shownConsole();
        // Guards the table: if the text or the way of counting changes, this fails before the
        // offsets mislead. The flag counts as four here, though the caret passes it in one step.
        QCOMPARE(console->characterCount(), 103);
        // The order of the arguments carries the direction: 10, 2 selects the same text as 2, 10
        // but puts the caret at 2.
        console->setSelection(anchor, caret);
        QCOMPARE(console->cursorPosition(), caret);
        QTest::keySequence(console, keys);
        QCOMPARE(console->cursorPosition(), caretAfter);
        const Selected s = selectionOf(console);
        QCOMPARE(s.start, selectionStart);
        QCOMPARE(s.end, selectionEnd);
    }

    // A triple click takes the whole line with its end; a drag after a double click goes by
    // whole words, keeping the first one whichever way it goes.
    void consoleSelectsByLinesAndWords()
    {
        ConsoleView *console = shownConsole();
        const Qt::MouseButtons held(Qt::LeftButton);
        sendMouse(console, QEvent::MouseButtonPress, 27, held);
        sendMouse(console, QEvent::MouseButtonRelease, 27, {});
        // Qt reports the second click of a pair as a double click event in place of a press, so
        // the sequence is press, release, double click. Offset 27 lies in "Firmware", which runs
        // from 25 to 33.
        sendMouse(console, QEvent::MouseButtonDblClick, 27, held);
        QCOMPARE(console->selectedText(), QStringLiteral("Firmware"));
        // Offset 40 is inside "pronto" (38 to 44), and the selection grows to the end of that
        // word.
        sendMouse(console, QEvent::MouseMove, 40, held);
        QCOMPARE(console->selectedText(), QStringLiteral("Firmware 1.0 pronto"));
        // Crossing to the other side of the first word turns the selection round: it now runs from
        // the start of "VELMORA" at 0 to the end of "Firmware" at 33.
        sendMouse(console, QEvent::MouseMove, 3, held);
        QCOMPARE(console->selectedText(), QStringLiteral("VELMORA 1 - Controladora\nFirmware"));
        sendMouse(console, QEvent::MouseButtonRelease, 3, {});
        QTRY_COMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection),
                     console->selectedText());

        sendMouse(console, QEvent::MouseButtonPress, 50, held);
        sendMouse(console, QEvent::MouseButtonRelease, 50, {});
        sendMouse(console, QEvent::MouseButtonDblClick, 50, held);
        sendMouse(console, QEvent::MouseButtonRelease, 50, {});
        // A plain press right after the double click, at the same place, is what makes the triple
        // click; Qt has no event of its own for it. The button then stays down for the drag that
        // follows.
        sendMouse(console, QEvent::MouseButtonPress, 50, held);
        QCOMPARE(console->selectedText(),
                 QStringLiteral("terceira linha, mais longa que a segunda\n"));
        // After a triple click the drag goes by lines: offset 30 is in the second line, so all of
        // it joins the third, which stays selected.
        sendMouse(console, QEvent::MouseMove, 30, held);
        QCOMPARE(console->selectedText(),
                 QStringLiteral("Firmware 1.0 pronto\nterceira linha, mais longa que a segunda\n"));
        sendMouse(console, QEvent::MouseButtonRelease, 30, {});
    }

    // Ctrl+A offers everything to the middle button as well.
    void consoleSelectAllReachesThePrimarySelection()
    {
        ConsoleView *console = shownConsole();
        QGuiApplication::clipboard()->setText(QStringLiteral("antes"), QClipboard::Selection);
        QTest::keyClick(console, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(console->selectedText(), consoleLines);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), consoleLines);
    }

    // Text that arrives while the button is held does not move what lies under the mouse.
    void consoleStaysWhileTheButtonIsHeld()
    {
        ConsoleView *console = shownConsole();
        QScrollBar *bar = console->verticalScrollBar();
        // Enough lines to overflow the view, so that the scroll bar has somewhere to go; otherwise
        // value and maximum could both stay 0 and the checks below would prove nothing.
        for (int i = 0; i < 100; ++i)
            console->appendText(QStringLiteral("linha %1\n").arg(i));
        // With no button held, the console follows the text as it arrives.
        QCOMPARE(bar->value(), bar->maximum());
        const int where = bar->value();
        const QPoint middle(console->viewport()->width() / 2, console->viewport()->height() / 2);
        QTest::mousePress(console->viewport(), Qt::LeftButton, {}, middle);
        console->appendText(QStringLiteral("mais\numa\n"));
        QCOMPARE(bar->value(), where);
        QTest::mouseRelease(console->viewport(), Qt::LeftButton, {}, middle);
        console->appendText(QStringLiteral("depois\n"));
        // The lines added during the press have put the end below the view. Neither the release
        // nor further text may make the console jump there.
        QCOMPARE(bar->value(), where);
    }

    // A list with more than eight items is to show eight whole rows and a scroll bar; one with
    // fewer shows all of its rows and no bar.
    void listsOpenWithTheirVisibleCount_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("courtesy beep") << "beep" << 8 << true;
        QTest::newRow("COR of the RX radio") << "cmbCOSRX" << 3 << false;
        QTest::newRow("COR of the link radio") << "cmbCOSLINK" << 3 << false;
    }
    void listsOpenWithTheirVisibleCount()
    {
        QFETCH(QString, name);
        QFETCH(int, rows);
        QFETCH(bool, scrolls);
        auto *list = frmPrincipal->findChild<QComboBox *>(name);
        QCOMPARE(list->maxVisibleItems(), 8);
        list->showPopup();
        QAbstractItemView *view = list->view();
        // The popup is a window of its own, so the wait is for the view's window and not for the
        // main one; before it is exposed the geometry read below may not be final.
        QVERIFY(QTest::qWaitForWindowExposed(view->window()));
        // Only heights count: a row's rectangle may be wider than the view.
        const auto wholeRowShown = [&](int row) {
            // The rectangle is in viewport coordinates and its bottom is the last pixel inside it,
            // hence the strict comparison: in a viewport 160 pixels high, a row from 140 to 159 is
            // whole and one from 141 to 160 is not.
            const QRect r = view->visualRect(list->model()->index(row, 0));
            return r.top() >= 0 && r.bottom() < view->viewport()->height();
        };
        // Rows cut at the top or bottom edge are not counted.
        const auto wholeRows = [&] {
            int n = 0;
            for (int row = 0; row < list->count(); ++row)
                n += wholeRowShown(row);
            return n;
        };
        QCOMPARE(wholeRows(), rows);
        // The column's size hint is what its items ask for in width, so a narrower viewport would
        // cut the text of one.
        QVERIFY2(view->viewport()->width() >= view->sizeHintForColumn(0), "an item is cut");
        QCOMPARE(view->verticalScrollBar()->isVisible(), scrolls);
        // For a list that fits, the maximum equals the current position and nothing moves. For the
        // long one the count must be the same at the end as at the start, so the last row cannot
        // be had at the cost of another.
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        QVERIFY(wholeRowShown(list->count() - 1));
        QCOMPARE(wholeRows(), rows);
        list->hidePopup();
    }
};

// Creates a full QApplication, which widgets need, unlike the guiless main of the Windows tests.
QTEST_MAIN(X11Test)
#include "x11_test.moc"
