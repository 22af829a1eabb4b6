// The main window's limited edits and lists on a real X server, where the primary selection,
// the edits' own context menus and the lists' popups behave as the user meets them.

#include "support/window.h"
#include "ui/application.h"
#include "ui/main_window/console_view.h"
#include "ui/main_window/main_window.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>

namespace {

enum class WayIn { CtrlV, ShiftInsert, ContextMenu, MiddleButton, Drop, InputMethod };

// A point inside the edit past its last character: a click or a drop there puts the caret at
// the end.
QPoint pastTheText(QWidget *edit)
{
    return QPoint(edit->width() - 4, edit->height() / 2);
}

// Right-clicks the edit, as the user does, and clicks "Paste" in the menu that opens.
void pasteFromContextMenu(QLineEdit *edit)
{
    QWidget *top = edit->window();
    QTest::mouseClick(top->windowHandle(), Qt::RightButton, {},
                      edit->mapTo(top, pastTheText(edit)));
    QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(QTest::qWaitForWindowExposed(menu));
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
    QTRY_VERIFY(!QApplication::activePopupWidget());
}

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
        clipboard->setText(text, QClipboard::Selection);
        QWidget *top = edit->window();
        QTest::mouseClick(top->windowHandle(), Qt::MiddleButton, {},
                          edit->mapTo(top, pastTheText(edit)));
        break;
    }
    case WayIn::Drop: {
        QMimeData data;
        data.setText(text);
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
        composed.setCommitString(text);
        QApplication::sendEvent(edit, &composed);
        break;
    }
    }
}

QLineEdit *edit(const QString &name)
{
    return frmPrincipal->findChild<QLineEdit *>(name);
}

}  // namespace

Q_DECLARE_METATYPE(WayIn)

class X11Test : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        QVERIFY(QGuiApplication::clipboard()->supportsSelection());
    }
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
        e->setText(before);
        e->setFocus();
        enter(e, way, entered);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(e->text(), after);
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
        e->end(false);
        QTest::keyClick(e, Qt::Key_Backspace);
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
        e->setText("123456");
        e->setFocus();
        e->end(false);
        QTest::keyClick(e, Qt::Key_Backspace);
        QCOMPARE(e->text(), QString("12345"));
        QTest::keyClick(e, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(e->text(), QString("12345"));
        e->clear();
        QTest::keyClicks(e, "12");
        QTest::keyClick(e, Qt::Key_Z, Qt::ControlModifier);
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
        console->appendText("VELMORA 1 - Controladora RX TX LINK\nFirmware 1.0 pronto\n");
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("antes"), QClipboard::Selection);
        clipboard->setText(QStringLiteral("antes"));

        QWidget *area = console->viewport();
        const int y = QFontMetrics(console->font()).height() / 2 + 3;  // the first row
        QTest::mousePress(area, Qt::LeftButton, {}, QPoint(2, y));
        QTest::mouseMove(area, QPoint(area->width() / 4, y));
        QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(area->width() / 4, y));
        const QString selected = console->selectedText();
        QVERIFY2(selected.startsWith("VELMORA"), qPrintable(selected));
        QTRY_COMPARE(clipboard->text(QClipboard::Selection), selected);
        QCOMPARE(clipboard->text(), QStringLiteral("antes"));

        QWidget *top = console->window();
        QTest::mouseClick(top->windowHandle(), Qt::RightButton, {},
                          area->mapTo(top, QPoint(area->width() / 8, y)));
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QAction *copy = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->text().remove('&').startsWith(QStringLiteral("Copiar")))
                copy = action;
        }
        QVERIFY(copy && copy->isEnabled());
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {},
                          menu->actionGeometry(copy).center());
        QTRY_COMPARE(clipboard->text(), selected);
    }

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
        QVERIFY(QTest::qWaitForWindowExposed(view->window()));
        // Only heights count: a row's rectangle may be wider than the view.
        const auto wholeRowShown = [&](int row) {
            const QRect r = view->visualRect(list->model()->index(row, 0));
            return r.top() >= 0 && r.bottom() < view->viewport()->height();
        };
        const auto wholeRows = [&] {
            int n = 0;
            for (int row = 0; row < list->count(); ++row)
                n += wholeRowShown(row);
            return n;
        };
        QCOMPARE(wholeRows(), rows);
        QVERIFY2(view->viewport()->width() >= view->sizeHintForColumn(0), "an item is cut");
        QCOMPARE(view->verticalScrollBar()->isVisible(), scrolls);
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        QVERIFY(wholeRowShown(list->count() - 1));
        QCOMPARE(wholeRows(), rows);
        list->hidePopup();
    }
};

QTEST_MAIN(X11Test)
#include "x11_test.moc"
