// The main window as it starts, its input controls driven by real events, the failure box,
// the about box and the web links.

#include "board/settings_table.h"
#include "serial/lazserial.h"
#include "ui/main_window/config_controls.h"
#include "support/modal.h"
#include "support/window.h"
#include "ui/about/about_window.h"
#include "ui/application.h"
#include "ui/main_window/accessible/announcer.h"
#include "ui/main_window/console/console_speaker.h"
#include "ui/main_window/console/console_view.h"
#include "ui/main_window/widgets/limited_edit.h"
#include "ui/main_window/widgets/up_down.h"
#include "ui/main_window/main_window.h"
#include "ui/port_chooser/port_chooser.h"
#ifdef TARVEK_FAKE_BOARD
#include "serial/port_enumeration.h"
#include "tools/fake_board.h"
#endif

#include <QAbstractButton>
#include <QAccessible>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QMenuBar>
#include <QSignalSpy>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <vector>

namespace {

// The lookup goes by object name and searches at any depth, so a control inside a group box is
// found as readily as one directly on the form. An unknown name gives null, which callers check
// before using the result. It needs frmPrincipal to exist, so it can be called only between init
// and cleanup.
QWidget *control(const QString &name)
{
    return frmPrincipal->findChild<QWidget *>(name);
}

// Where a control stands in its parent's client area: for a group box, its inside.
QRect placeInParent(QWidget *w)
{
    QRect r = w->geometry();
    // geometry() counts from the group box's outer corner, while the tables of this test count
    // from inside its frame and caption. Subtracting the corner of contentsRect converts one to
    // the other: a child at 10,28 in a box whose contents start at 2,20 gives 8,8. The size is
    // left as it is.
    if (auto *box = qobject_cast<QGroupBox *>(w->parentWidget()))
        r.translate(-box->contentsRect().topLeft());
    return r;
}

// Tries each kind of widget in turn and returns the text that kind displays. A widget of another
// kind gives a null string, which compares equal to the empty text in a table row, so steppers can
// stand in the same table as labels and lists.
QString shownText(QWidget *w)
{
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->currentText();
    if (auto *g = qobject_cast<QGroupBox *>(w))
        return g->title();
    if (auto *p = qobject_cast<QPlainTextEdit *>(w))
        return p->toPlainText();
    if (auto *c = qobject_cast<ConsoleView *>(w))
        return c->toPlainText();
    return {};
}

// Takes the place of the web browser. QDesktopServices::setUrlHandler calls the receiver's method
// by its name, "open", so that method has to be a slot taking a QUrl, and the class needs
// Q_OBJECT. Addresses are kept in the order they were opened. The handler must be unset before the
// recorder goes out of scope.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

}  // namespace

// Qt Test calls init and cleanup around each test function and around each row of its data, so
// every row starts on newly built windows and may change any control without restoring it. The
// tests reach those windows through the globals frmPrincipal, Form1 and frmSobre. A function
// ending in _data fills the table that QFETCH reads in the function of the same name.
class MainWindowTest : public QObject {
    Q_OBJECT
#ifdef TARVEK_FAKE_BOARD
    std::unique_ptr<FakeBoard> board;  // outlives the windows, whose port may be open on it
#endif

private slots:
    void init()
    {
        // When this check fails, Qt Test does not run the test function it was preparing, so the
        // tests use frmPrincipal without checking it for null.
        QVERIFY(showFreshWindows());
    }
    void cleanup()
    {
        // Runs after a failed or skipped test too, because QVERIFY, QCOMPARE and QSKIP merely
        // return from the test function. The next row therefore never inherits windows from a row
        // that stopped half way.
        DestroyWindows();
#ifdef TARVEK_FAKE_BOARD
        board.reset();
        // Replaces the port list a test put in place with an empty function, so made-up device
        // names do not reach the next row.
        SetPortListerForTests({});
#endif
    }

    void frameAtStart()
    {
        TfrmPrincipal &w = *frmPrincipal;
        QCOMPARE(w.pos(), QPoint(100, 30));
        QCOMPARE(w.centralwidget->size(), QSize(769, 551));
        // Where the screen has room, the whole area shows, with no scroll bar.
        auto *area = w.findChild<QScrollArea *>("clientArea");
        QVERIFY(area);
        QCOMPARE(area->viewport()->size(), QSize(769, 551));
        // Equal minimum and maximum sizes are what keep the user from resizing the window. The
        // next check belongs with it: a maximize button would have nothing to do.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(
            w.windowTitle().startsWith("Controladora de Repetidora VELMORA 1 Modelo RX TX LINK"));
        QVERIFY(w.Memo1->toPlainText().isEmpty());
        QVERIFY(w.Memo2->isHidden());
        QVERIFY(w.Label12->isHidden());
        QVERIFY(w.Button1->isEnabled());
        // Sending is disabled until settings have been read from a board, so the window starts
        // with Button1, which connects, as the way forward. keyboardOrder and
        // everyControlInSightOnASmallScreen enable Button3 by hand to get the state after a read.
        QVERIFY(!w.Button3->isEnabled());
        QVERIFY(!w.Timer1->isActive());
        QCOMPARE(w.Timer1->interval(), 1000);
        QVERIFY(!w.LazSerial1->Active());
        // Both secondary windows are built together with the main one and only hidden. Other tests
        // rely on that when they fill Form1's list or read frmSobre's labels without opening them
        // first.
        QVERIFY(Form1 && Form1->isHidden());
        QVERIFY(frmSobre && frmSobre->isHidden());
    }

    void menuBar()
    {
        TfrmPrincipal &w = *frmPrincipal;
        const QList<QAction *> bar = w.MainMenu1->actions();
        QCOMPARE(bar.size(), 2);
        // The captions as shown, each with its access key (Alt and the underlined letter).
        const auto shown = [](const QAction *a) { return QString(a->text()).remove('&'); };
        // Captions are compared without their '&', and the access keys separately from the raw
        // text, so a failure tells whether the wording or the key changed. The lambda copies the
        // text first because QString::remove changes the string it is called on.
        QCOMPARE(shown(bar[0]), QString("Configurações da Placa"));
        QCOMPARE(QKeySequence::mnemonic(bar[0]->text()), QKeySequence("Alt+C"));
        QCOMPARE(bar[1], w.MenuItem1);
        QCOMPARE(shown(w.MenuItem1), QString("Sobre"));
        QCOMPARE(QKeySequence::mnemonic(w.MenuItem1->text()), QKeySequence("Alt+S"));
        QVERIFY(!w.MenuItem1->menu());
        // Compares the actions by pointer and in order, so an added, lost or moved entry fails
        // here. The recent files entry is a submenu, and a menu lists a submenu by its
        // menuAction().
        QCOMPARE(w.MenuItem2->actions(),
                 (QList<QAction *>{w.MenuItem6, w.MenuItem5, w.MenuItem3, w.MenuItem7, w.MenuItem10,
                                   w.MenuItem8, w.MenuItem9, w.MenuItem11, w.MenuItem12,
                                   w.MenuItem13->menuAction(), w.LastLineItem}));
        QCOMPARE(shown(w.MenuItem6), QString("Carregar de Arquivo"));
        QCOMPARE(shown(w.MenuItem5), QString("Salvar em Arquivo"));
        QCOMPARE(shown(w.MenuItem3), QString("Reset da Placa"));
        QCOMPARE(shown(w.MenuItem7), QString("Conectar pela Rede..."));
        QCOMPARE(shown(w.MenuItem10), QString("Desconectar"));
        QCOMPARE(shown(w.MenuItem8), QString::fromUtf8("Carregar Cópia da Placa..."));
        QCOMPARE(shown(w.MenuItem9), QString::fromUtf8("Conferir Gravação na Placa"));
        QCOMPARE(shown(w.MenuItem11), QString("Salvar Console em Arquivo..."));
        QCOMPARE(shown(w.MenuItem12), QString("Limpar Console"));
        QCOMPARE(shown(w.MenuItem13->menuAction()), QString("Arquivos Recentes"));
        QCOMPARE(shown(w.LastLineItem), QString("Ouvir a Última Linha da Placa"));
        QCOMPARE(w.LastLineItem->shortcut(), QKeySequence("Ctrl+L"));
        // Collects one access key per entry in menu order. The eleven expected keys all differ,
        // and they have to: when two entries of an open menu share a key, Qt only moves the
        // highlight between them and triggers neither.
        QStringList keys;
        for (const QAction *item : w.MenuItem2->actions())
            keys << QKeySequence::mnemonic(item->text()).toString();
        QCOMPARE(keys,
                 (QStringList{"Alt+C", "Alt+S", "Alt+R", "Alt+D", "Alt+N", "Alt+P", "Alt+F",
                              "Alt+O", "Alt+M", "Alt+T", "Alt+L"}));
    }

    // F10 and the menu's access key open it from the keyboard, as on other desktops.
    void keysOpenTheMenu_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Alt+C") << int(Qt::Key_C) << int(Qt::AltModifier);
    }
    void keysOpenTheMenu()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        TfrmPrincipal &w = *frmPrincipal;
        // Shortcuts and focus work only in the active window, and activation is granted by the
        // window system some time after it is asked for. Without the wait the key could arrive
        // before the window can react to it.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.Button1->setFocus();
        QTest::keyClick(w.Button1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(w.MenuItem2->isVisible());
        QCOMPARE(w.MainMenu1->activeAction(), w.MenuItem2->menuAction());
        // Closes the popup before the test ends, since an open menu takes the keyboard and mouse
        // and would still be up while cleanup destroys the window.
        w.MenuItem2->close();
    }

    // F10 reaches the menu bar as Alt does: Left and Right move between its menus, Return opens
    // the one highlighted, Escape goes back to the control that had the focus.
    void f10UsesTheMenuBarAsAltDoes_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("F10") << int(Qt::Key_F10);
        QTest::newRow("Alt") << int(Qt::Key_Alt);
    }
    void f10UsesTheMenuBarAsAltDoes()
    {
        QFETCH(int, key);
        TfrmPrincipal &w = *frmPrincipal;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.senha->setFocus();
        // Alt on its own acts when it is released with no other key in between, so it is sent as a
        // press and a separate release. F10 acts as an ordinary key and one click is enough.
        if (key == Qt::Key_Alt) {
            QTest::keyPress(w.senha, Qt::Key_Alt, Qt::AltModifier);
            QTest::keyRelease(w.senha, Qt::Key_Alt);
        } else {
            QTest::keyClick(w.senha, Qt::Key_F10);
        }
        QTRY_VERIFY(w.MainMenu1->hasFocus());
        QCOMPARE(w.MainMenu1->activeAction(), w.MenuItem2->menuAction());
        // Entering the bar highlights the first menu but must not drop it down. The keys then go
        // from MenuItem2 right to MenuItem1 and left back to MenuItem2, so Return opens the menu
        // that was highlighted at the start.
        QVERIFY(!w.MenuItem2->isVisible());
        QTest::keyClick(w.MainMenu1, Qt::Key_Right);
        QCOMPARE(w.MainMenu1->activeAction(), w.MenuItem1);
        QVERIFY(w.MainMenu1->hasFocus());
        QTest::keyClick(w.MainMenu1, Qt::Key_Left);
        QCOMPARE(w.MainMenu1->activeAction(), w.MenuItem2->menuAction());
        QTest::keyClick(w.MainMenu1, Qt::Key_Return);
        QTRY_VERIFY(w.MenuItem2->isVisible());
        QTest::keyClick(w.MenuItem2, Qt::Key_Escape);
        QTRY_VERIFY(!w.MenuItem2->isVisible());
        // The second Escape is needed because the first closes only the popup and leaves the bar
        // active. This one leaves the bar, which must give the focus back to the password field
        // and drop its highlight.
        QTest::keyClick(w.MainMenu1, Qt::Key_Escape);
        QTRY_VERIFY(w.senha->hasFocus());
        QCOMPARE(w.MainMenu1->activeAction(), nullptr);
    }

    // The access keys are underlined only while Alt is held, as the platform draws them.
    void accessKeysUnderlinedWhileAltIsHeld()
    {
        TfrmPrincipal &w = *frmPrincipal;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.Button1->setFocus();
        // Asks the style again on every call, passing the menu bar as the widget, because the
        // answer changes with the state of the Alt key and of the bar.
        const auto underlined = [&w] {
            return w.MainMenu1->style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr,
                                                   w.MainMenu1);
        };
        QCOMPARE(underlined(), 0);
        QTest::keyPress(w.Button1, Qt::Key_Alt, Qt::AltModifier);
        QCOMPARE(underlined(), 1);
        QTest::keyRelease(w.Button1, Qt::Key_Alt);
        // Letting go of Alt may move the focus into the menu bar, as f10UsesTheMenuBarAsAltDoes
        // shows, and the underlines then stay for choosing a menu. The check accepts either
        // outcome as long as the underlines agree with the focus.
        QCOMPARE(underlined(), w.MainMenu1->hasFocus() ? 1 : 0);
    }

#ifdef Q_OS_WIN
    // Qt's file dialogs store their history when destroyed, in the registry, which the user's
    // Qt programs share: nothing of theirs reaches it. Started from the Start menu the program
    // runs in its install folder: the dialogs open in the user's Documents.
    void fileDialogsStoreNothingAndStartInDocuments()
    {
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(!documents.isEmpty());
        for (QFileDialog *dialog : {frmPrincipal->openDialog(), frmPrincipal->saveDialog()})
            QCOMPARE(dialog->directory().absolutePath(), QDir(documents).absolutePath());

        const QString key = QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\QtProject\\OrganizationDefaults\\FileDialog");
        // The stored value is read before anything happens, because the user's other Qt programs
        // may already have put something there. The test asks that it stays the same, not that it
        // is empty.
        const QVariant before = QSettings(key, QSettings::NativeFormat).value("lastVisited");
        // Moves the dialog to a folder other than the one it started in, so that a dialog which
        // did store its history on destruction would leave a visible trace in lastVisited.
        frmPrincipal->SaveDialog1->setDirectory(QDir::tempPath());
        DestroyWindows();
        QCOMPARE(QSettings(key, QSettings::NativeFormat).value("lastVisited"), before);
        // Builds the windows again after the test destroyed them, so that cleanup finds the state
        // it finds after every other test.
        QVERIFY(showFreshWindows());
    }
#endif

    void controlsAtStart_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QString>("text");
        // Positions of controls in a group box are counted from inside its frame, as placeInParent
        // returns them. For controls with the autoSize property only the position is compared, so
        // the width and height given in their rows have no effect.
        const auto row = [](const char *name, const char *parent, int x, int y, int w, int h,
                            const char *text) {
            QTest::newRow(name) << QString(name) << QString(parent) << QRect(x, y, w, h)
                                << QString::fromUtf8(text);
        };
        row("Label1", "centralwidget", 0, 0, 769, 25,
            "Configuração da Controladora de Repetidora Modelo RX TX LINK ");
        row("Button1", "centralwidget", 8, 24, 201, 33, "1. Conectar");
        row("Image1", "centralwidget", 224, 24, 32, 32, "");
        row("Image2", "centralwidget", 271, 24, 32, 32, "");
        row("GroupBox1", "centralwidget", 8, 64, 136, 160, " 2. Beacon CW ");
        row("GroupBox2", "centralwidget", 152, 64, 152, 64, " 3. Beep Cortesia ");
        row("GroupBox4", "centralwidget", 152, 136, 152, 88, " 4. Remoto via DTMF ");
        row("GroupBox3", "centralwidget", 8, 232, 296, 256, " 5. Funcionamento da Repetidora ");
        row("Button3", "centralwidget", 8, 488, 296, 38, "6. Gravar Novas Configs Na Placa");
        row("Label8", "centralwidget", 8, 528, 295, 17, "WWW.VELMORA.EXAMPLE");
        row("Label11", "centralwidget", 312, 32, 456, 25, "DEBUG SERIAL:");
        row("Label12", "centralwidget", 320, 32, 97, 16, "Lendo dados ...");
        row("Memo1", "centralwidget", 312, 64, 456, 487, "");
        row("Memo2", "centralwidget", 624, 32, 1, 1, "Memo2");
        row("chkBeacon", "GroupBox1", 8, 8, 93, 19, "Ativar Beacon");
        row("edtIndicativoLabel", "GroupBox1", 8, 38, 112, 15, "Indicativo");
        row("edtIndicativo", "GroupBox1", 8, 56, 112, 23, "N0CALL");
        row("edtBeaconIntervaloLabel", "GroupBox1", 8, 94, 104, 15, "Intervalo mins");
        row("edtBeaconIntervalo", "GroupBox1", 8, 112, 104, 23, "10");
        // A stepper begins where its edit ends and has the edit's height: the edit starts at 8 and
        // is 104 wide, so UpDown1 stands at 8 + 104 = 112 and is 23 high. UpDown2 and UpDown4
        // follow the same sum, 9 + 95 = 104. Moving or widening an edit therefore means changing
        // two rows.
        row("UpDown1", "GroupBox1", 112, 112, 17, 23, "");
        row("beep", "GroupBox2", 8, 8, 74, 23, "Beep 1");
        row("Button2", "GroupBox2", 89, 8, 51, 25, "tocar");
        row("Label14", "GroupBox4", 8, 0, 129, 15, "Senha Controle Remoto:");
        row("senha", "GroupBox4", 8, 16, 132, 23, "6831");
        row("Label13", "GroupBox4", 8, 48, 131, 15, "deve ser de 4 números");
        row("Label2", "GroupBox3", 8, 8, 180, 15, "COR do Rádio RX da Repetidora");
        row("cmbCOSRX", "GroupBox3", 8, 24, 276, 24, "LOW (0) quando ativo (padrão)");
        row("Label3", "GroupBox3", 8, 56, 110, 15, "COR do Rádio LINK");
        row("cmbCOSLINK", "GroupBox3", 9, 72, 275, 24, "LOW (0) quando ativo (padrão)");
        row("Label4", "GroupBox3", 8, 112, 105, 16, "Tempo MAX de TX");
        row("edtTempoMaxTX", "GroupBox3", 9, 128, 95, 24, "3");
        row("UpDown2", "GroupBox3", 104, 128, 17, 24, "");
        row("Label5", "GroupBox3", 9, 152, 95, 15, "minutos");
        row("Label6", "GroupBox3", 136, 112, 137, 16, "Tolerância p/ Beep (ms)");
        row("edtTolerancia", "GroupBox3", 136, 128, 148, 24, "500");
        row("Label9", "GroupBox3", 8, 176, 109, 15, "Cooler:");
        row("edtCooler", "GroupBox3", 9, 192, 95, 24, "30");
        row("UpDown4", "GroupBox3", 104, 192, 17, 24, "");
        row("Label10", "GroupBox3", 0, 222, 125, 15, "segundos (0 = ligado direto)");
        row("beepnolink", "GroupBox3", 136, 160, 133, 20, "Beep e CW no Link");
        row("beepRotativo", "GroupBox3", 136, 184, 100, 20, "Beep Rotativo");
        row("desabilitado", "GroupBox3", 136, 208, 150, 20, "Repetidor Desabilitado");
    }
    void controlsAtStart()
    {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, place);
        QFETCH(QString, text);
        QWidget *w = control(name);
        QVERIFY2(w, qPrintable(name));
        // The parent is compared before the position because the position is relative to it; the
        // same numbers in another box would be another place in the window.
        QCOMPARE(w->parentWidget()->objectName(), parent);
        // Auto-size controls keep their place and take the size their text needs.
        if (w->property("autoSize").toBool())
            QCOMPARE(placeInParent(w).topLeft(), place.topLeft());
        else
            QCOMPARE(placeInParent(w), place);
        QCOMPARE(shownText(w), text);
        // Inside a group box every control starts within the frame, below the caption.
        if (auto *box = qobject_cast<QGroupBox *>(w->parentWidget()))
            QVERIFY(box->contentsRect().contains(w->geometry().topLeft()));
    }

    void lookOfTheWindow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("italic");
        QTest::addColumn<bool>("underline");
        QTest::addColumn<QColor>("textColour");
        // A default-constructed QColor is invalid, and lookOfTheWindow takes that as a sign to
        // skip the colour check. Rows that use it check only the font.
        const QColor plain;  // the palette's own
        QTest::newRow("heading") << "Label1" << 17 << true << false << false << plain;
        QTest::newRow("send button") << "Button3" << 11 << true << false << false << plain;
        QTest::newRow("web link") << "Label8" << 13 << true << false << true
                                  << QColor(0xFF, 0x21, 0x00);
        QTest::newRow("reading indicator")
            << "Label12" << 13 << true << true << false << QColor(0xFF, 0, 0);
        QTest::newRow("group 5") << "GroupBox3" << 13 << false << false << false << plain;
        QTest::newRow("group 5 child") << "edtTolerancia" << 13 << false << false << false << plain;
        QTest::newRow("COR RX label") << "Label2" << 12 << false << false << false << plain;
        QTest::newRow("COR LINK label") << "Label3" << 12 << false << false << false << plain;
        QTest::newRow("cooler note") << "Label10" << 9 << false << false << false << plain;
        QTest::newRow("console") << "Memo1" << 13 << false << false << false
                                 << QColor(0x00, 0xFF, 0x0E);
    }
    void lookOfTheWindow()
    {
        QFETCH(QString, name);
        QFETCH(int, pixelSize);
        QFETCH(bool, bold);
        QFETCH(bool, italic);
        QFETCH(bool, underline);
        QFETCH(QColor, textColour);
        QWidget *w = control(name);
        QVERIFY(w);
        const QFont f = w->font();
        // pixelSize() returns -1 for a font whose size was set in points, so these rows also
        // require that sizes are given in pixels. Sizes in points would change with the screen's
        // resolution while the layout's coordinates do not.
        QCOMPARE(f.pixelSize(), pixelSize);
        QCOMPARE(f.bold(), bold);
        QCOMPARE(f.italic(), italic);
        QCOMPARE(f.underline(), underline);
        // Some widgets draw their text with the palette's Text role and others, such as labels,
        // with WindowText. The row does not say which kind it is about, so a match in either role
        // passes. Only the rgb part is compared, leaving transparency out.
        if (textColour.isValid())
            QCOMPARE(w->palette().color(QPalette::Text).rgb() == textColour.rgb()
                         || w->palette().color(QPalette::WindowText).rgb() == textColour.rgb(),
                     true);
    }

    void consoleLook()
    {
        ConsoleView *memo = frmPrincipal->Memo1;
        QCOMPARE(memo->palette().color(QPalette::Base).rgb(), QColor(0, 0, 0).rgb());
        // The skip stands after the background colour check, so that part still runs where no font
        // is installed. Everything below measures text and needs a real font.
        if (QFontDatabase::families().isEmpty())
            QSKIP("no font at all here (Qt's offscreen plugin on Windows, under Wine)");
        QVERIFY(QFontInfo(memo->font()).fixedPitch());
        // Wraps at the pane's width: a line twice as wide as the pane takes more than one row.
        const int columns =
            memo->viewport()->width() / QFontMetrics(memo->font()).horizontalAdvance('x');
        // The count of columns is rounded down, yet twice that number is always wider than the
        // pane once at least one column fits. With a pane of 445 pixels and letters of 8, columns
        // is 55 and the text of 110 letters needs 880 pixels, so it must take a second row.
        memo->clear();
        memo->appendText(QString(2 * columns, 'x'));
        QVERIFY(memo->rowCount() > 1);
        QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(memo->focusPolicy() & Qt::TabFocus);
        // The user reads and copies; typing, pasting or deleting changes nothing.
        const int before = memo->characterCount();
        // The console holds the long line by now, so Backspace or Delete would have something to
        // remove. Comparing the number of characters covers the typed letters and the paste too,
        // whatever the clipboard holds.
        memo->setFocus();
        QTest::keyClicks(memo, "abc");
        QTest::keyClick(memo, Qt::Key_Backspace);
        QTest::keyClick(memo, Qt::Key_Delete);
        QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(memo->characterCount(), before);
    }

    // The layout repeats what the settings table says of each setting; the two must agree, so
    // that the window and tarvek-cli never tell a setting, a list's item or a range apart.
    void windowHoldsTheSettingsTable_data()
    {
        QTest::addColumn<int>("row");
        // Takes each entry's index by subtracting the start of the array, and names the row after
        // the setting's key. A setting added to the table is tested without any change here.
        for (const board::Setting &setting : board::kSettings)
            QTest::newRow(setting.key) << int(&setting - board::kSettings);
    }
    void windowHoldsTheSettingsTable()
    {
        QFETCH(int, row);
        const board::Setting &setting = board::kSettings[row];
        const QString start = QString::fromUtf8(setting.start);
        QWidget *holder = control(setting.control);
        QVERIFY2(holder, setting.control);

        // The caption as the label shows it, without a step number or a closing colon.
        QString caption =
            setting.captionLabel ? shownText(control(setting.captionLabel)) : shownText(holder);
        // Trimming comes first because the group captions have a space on each side, and the
        // pattern's ^ and $ would not meet the number or the colon otherwise. remove() drops both
        // matches: " 3. Beep Cortesia " becomes "Beep Cortesia", and "Senha Controle Remoto:"
        // loses its colon.
        caption = caption.trimmed().remove(QRegularExpression("^\\d+\\. |:$"));
        QCOMPARE(caption, QString::fromUtf8(setting.caption));

        // The start value is text in the table, and each kind shows it in its own way: the field's
        // text itself, a stepper's position and the text of its edit, the index chosen in a list,
        // or "1" for a ticked box. A new kind of control needs a case here, or its start value
        // goes unchecked.
        switch (setting.kind) {
        case board::ControlKind::Text:
        case board::ControlKind::Number:
            QCOMPARE(qobject_cast<QLineEdit *>(holder)->text(), start);
            break;
        case board::ControlKind::Stepped: {
            auto *upDown = qobject_cast<UpDown *>(holder);
            QVERIFY(upDown);
            QCOMPARE(upDown->minimum(), setting.minimum);
            QCOMPARE(upDown->maximum(), setting.maximum);
            QCOMPARE(QString::number(upDown->position()), start);
            // The table names the stepper and its edit separately. The layout must have joined the
            // same two, or the arrows would change a field that belongs to another setting.
            QCOMPARE(upDown->buddy(), control(setting.edit));
            QCOMPARE(upDown->buddy()->text(), start);
            break;
        }
        case board::ControlKind::List: {
            auto *list = qobject_cast<QComboBox *>(holder);
            QVERIFY(list);
            QStringList items;
            for (int i = 0; i < list->count(); ++i)
                items << list->itemText(i);
            QStringList expected;
            // Both ends of the range belong to the list, so the control must hold exactly maximum
            // - minimum + 1 items in the table's order. The start value is then compared as an
            // index, not as the item's text.
            for (int i = setting.minimum; i <= setting.maximum; ++i)
                expected << QString::fromUtf8(setting.items[i]);
            QCOMPARE(items, expected);
            QCOMPARE(QString::number(list->currentIndex()), start);
            break;
        }
        case board::ControlKind::Flag:
            QCOMPARE(qobject_cast<QCheckBox *>(holder)->isChecked(), start == "1");
            break;
        }

        // What the user may type where the value shows.
        if (setting.edit) {
            QWidget *edit = control(setting.edit);
            QVERIFY2(edit, setting.edit);
            const auto *limited = qobject_cast<LimitedEdit *>(edit);
            // A field that is not a LimitedEdit has no typing limits of its own. It counts as
            // length 0 and any character, so the table has to state 0 and false for it.
            QCOMPARE(limited ? limited->typingMaxLength() : 0, setting.typingMaxLength);
            QCOMPARE(limited ? limited->digitsOnly() : false, setting.digitsOnly);
        }
    }

    // The items, start positions and flags are the table's (windowHoldsTheSettingsTable); what
    // the table does not hold: how many items the beep list shows, and that no list takes typing.
    void listsAtStart()
    {
        TfrmPrincipal &w = *frmPrincipal;
        QCOMPARE(w.beep->maxVisibleItems(), 8);
        for (QComboBox *list : {w.beep, w.cmbCOSRX, w.cmbCOSLINK})
            QVERIFY(!list->isEditable());
    }

    void keyboardOrder()
    {
        TfrmPrincipal &w = *frmPrincipal;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Starts at Button1 and presses Tab until the focus comes round to it again. A full round
        // takes 17 presses while Button3 is disabled and 18 once it is enabled. The bound of 20
        // ends the loop when the focus gets caught somewhere and never returns.
        const auto visit = [&w] {
            w.Button1->setFocus();
            QStringList order;
            for (int i = 0; i < 20; ++i) {
                // QTest sends a key to the widget it is given, whether or not that widget has the
                // focus, so the current focus widget has to be looked up again for every step.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                order << QApplication::focusWidget()->objectName();
                if (order.last() == "Button1")
                    break;
            }
            return order;
        };
        const QStringList withoutSend = {
            "chkBeacon", "edtIndicativo", "edtBeaconIntervalo", "beep",          "Button2",
            "senha",     "cmbCOSRX",      "cmbCOSLINK",         "edtTempoMaxTX", "edtTolerancia",
            "edtCooler", "beepnolink",    "beepRotativo",       "desabilitado",  "Label8",
            "Memo1",     "Button1"};
        QCOMPARE(visit(), withoutSend);
        w.Button3->setEnabled(true);
        QStringList withSend = withoutSend;
        // Inserted before Label8, which puts the send button right after "desabilitado", the last
        // control of group 5. The rest of the order must not change when the button becomes
        // enabled.
        withSend.insert(withSend.indexOf("Label8"), "Button3");
        QCOMPARE(visit(), withSend);
    }

    // Arrows, keys and the wheel step by one and stop at the ends.
    void upDownSteps_data()
    {
        QTest::addColumn<QString>("upDown");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("times");
        QTest::addColumn<QString>("shown");
        QTest::newRow("interval up") << "UpDown1" << 10 << "up arrow" << 3 << "13";
        // Starts one below the limit and clicks three times: the first click gives 30 and the
        // other two must change nothing. The other "stops at" rows likewise ask for more steps
        // than there is room for, so that going past the end or wrapping round would show.
        QTest::newRow("interval stops at 30") << "UpDown1" << 29 << "up arrow" << 3 << "30";
        QTest::newRow("interval stops at 3") << "UpDown1" << 4 << "down arrow" << 3 << "3";
        QTest::newRow("TX stops at 9") << "UpDown2" << 8 << "up key" << 4 << "9";
        QTest::newRow("TX stops at 1") << "UpDown2" << 2 << "down key" << 4 << "1";
        QTest::newRow("cooler stops at 999") << "UpDown4" << 998 << "wheel up" << 3 << "999";
        QTest::newRow("cooler stops at 0") << "UpDown4" << 1 << "wheel down" << 3 << "0";
        QTest::newRow("shift+up does not step") << "UpDown2" << 5 << "shift up key" << 1 << "5";
    }
    void upDownSteps()
    {
        QFETCH(QString, upDown);
        QFETCH(int, start);
        QFETCH(QString, action);
        QFETCH(int, times);
        QFETCH(QString, shown);
        auto *ud = frmPrincipal->findChild<UpDown *>(upDown);
        QVERIFY(ud);
        ud->setPosition(start);
        // Keys and wheel turns are sent to the edit and not to the stepper, since the edit is what
        // holds the user's focus. Only the arrow buttons belong to the stepper itself.
        QLineEdit *edit = ud->buddy();
        edit->setFocus();
        for (int i = 0; i < times; ++i) {
            if (action == "up arrow")
                QTest::mouseClick(ud->upButton(), Qt::LeftButton);
            else if (action == "down arrow")
                QTest::mouseClick(ud->downButton(), Qt::LeftButton);
            else if (action == "up key")
                QTest::keyClick(edit, Qt::Key_Up);
            else if (action == "down key")
                QTest::keyClick(edit, Qt::Key_Down);
            else if (action == "shift up key")
                QTest::keyClick(edit, Qt::Key_Up, Qt::ShiftModifier);
            else {
                // 120 is Qt's angle delta for one notch of an ordinary wheel, so each event stands
                // for one notch and must move the value by one.
                const int delta = action == "wheel up" ? 120 : -120;
                QWheelEvent wheel(QPointF(5, 5), edit->mapToGlobal(QPointF(5, 5)), QPoint(),
                                  QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                                  false);
                QApplication::sendEvent(edit, &wheel);
            }
        }
        QCOMPARE(edit->text(), shown);
        // position() is compared as well as the text, because the value is kept in two places that
        // could drift apart.
        QCOMPARE(ud->position(), shown.toInt());
    }

    void upDownRepeatsWhileHeld()
    {
        UpDown *ud = frmPrincipal->UpDown4;
        ud->setPosition(30);
        QTest::mousePress(ud->upButton(), Qt::LeftButton);
        // One press alone accounts for at most one step. Going from 30 to 33 needs at least two
        // more, which can come only from the button repeating while it is held.
        QTRY_VERIFY(ud->position() >= 33);
        QTest::mouseRelease(ud->upButton(), Qt::LeftButton);
        // The position is read after the release, so a step caused by the release itself is
        // already counted. Any change during the following 300 ms would mean that the repeat timer
        // kept running.
        const int held = ud->position();
        QTest::qWait(300);
        QCOMPARE(ud->position(), held);
    }

    void upDownFollowsItsEdit()
    {
        TfrmPrincipal &w = *frmPrincipal;
        w.edtCooler->move(w.edtCooler->x() + 10, w.edtCooler->y() + 5);
        // QRect::right() is the last column inside the rectangle, x + width - 1, hence the added
        // 1. An edit at x 19 and 95 wide has its right() at 113, and the stepper starts at 114.
        QCOMPARE(w.UpDown4->geometry().topLeft(),
                 QPoint(w.edtCooler->geometry().right() + 1, w.edtCooler->y()));
        QCOMPARE(w.UpDown4->height(), w.edtCooler->height());
        w.edtCooler->setEnabled(false);
        QVERIFY(!w.UpDown4->isEnabled());
        w.edtCooler->hide();
        // isHidden() tells whether the widget itself was hidden. isVisible() would also be false
        // when only a parent is not shown, which would prove nothing about the edit's effect on
        // its stepper.
        QVERIFY(w.UpDown4->isHidden());
    }

    void upDownReadsItsEdit()
    {
        UpDown *ud = frmPrincipal->UpDown1;
        frmPrincipal->edtBeaconIntervalo->setText(" 1,2 ");  // thousands separator ignored
        QCOMPARE(ud->position(), 12);
        frmPrincipal->edtBeaconIntervalo->setText("abc");  // not a number: position stays
        QCOMPARE(ud->position(), 12);
        ud->setPosition(-7);  // stored unchanged until read
        // This check has to come before the next call of position(). That call brings -7 into the
        // range 3 to 30 and writes the result back into the edit, so reading the position changes
        // what is shown.
        QCOMPARE(frmPrincipal->edtBeaconIntervalo->text(), QString("-7"));
        QCOMPARE(ud->position(), 3);
        QCOMPARE(frmPrincipal->edtBeaconIntervalo->text(), QString("3"));
    }

    // Typing limits refuse keys; text set by the program is never cut.
    void typingLimits_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("after");
        QTest::newRow("call sign takes ten") << "edtIndicativo"
                                             << ""
                                             << "abcdefghijk"
                                             << "abcdefghij";
        QTest::newRow("call sign takes any character") << "edtIndicativo"
                                                       << ""
                                                       << "p-y 2/"
                                                       << "p-y 2/";
        // Only characters the board's string carries one byte each: no accents.
        QTest::newRow("call sign refuses accents") << "edtIndicativo"
                                                   << "" << QString::fromUtf8("PY2ÁBÇ") << "PY2B";
        QTest::newRow("password takes four digits") << "senha"
                                                    << ""
                                                    << "12345"
                                                    << "1234";
        // Each key is judged on its own: 1 is taken, a refused, 2 taken, b refused, which leaves
        // "12". A refused key must not stop the ones after it. The tolerance row does the same
        // with punctuation.
        QTest::newRow("password refuses letters") << "senha"
                                                  << ""
                                                  << "1a2b"
                                                  << "12";
        QTest::newRow("tolerance digits only") << "edtTolerancia"
                                               << ""
                                               << "9x9.9-9"
                                               << "9999";
        QTest::newRow("interval read-only") << "edtBeaconIntervalo"
                                            << "10"
                                            << "5"
                                            << "10";
        QTest::newRow("TX time read-only") << "edtTempoMaxTX"
                                           << "3"
                                           << "5"
                                           << "3";
        QTest::newRow("cooler read-only") << "edtCooler"
                                          << "30"
                                          << "5"
                                          << "30";
        // The starting text breaks both rules of the field, six characters and two of them
        // letters, yet it has to show unchanged because setText is the program's own way in. The
        // typed 7 is refused, and the refusal must not tidy up the text already there.
        QTest::newRow("program text kept, typing refused") << "senha"
                                                           << "12ab56"
                                                           << "7"
                                                           << "12ab56";
    }
    void typingLimits()
    {
        QFETCH(QString, edit);
        QFETCH(QString, before);
        QFETCH(QString, typed);
        QFETCH(QString, after);
        auto *e = frmPrincipal->findChild<QLineEdit *>(edit);
        e->setText(before);
        QCOMPARE(e->text(), before);
        e->setFocus();
        // Puts the caret at the end with nothing selected. With a selection the first key would
        // replace it, and the limit would be measured on a shorter text than the row describes.
        e->end(false);
        QTest::keyClicks(e, typed);
        QCOMPARE(e->text(), after);
    }

    void programTextCanBeShortenedByTheUser()
    {
        QLineEdit *e = frmPrincipal->senha;
        e->setText("123456");
        e->setFocus();
        e->end(false);
        // Two Backspaces bring six characters down to four, "1234". The field is then exactly
        // full, so 5 is refused. One more Backspace gives "123", and 9 fits to make "1239".
        // Deleting must work while the text is over the limit, or the user could never repair it.
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClick(e, Qt::Key_Backspace);
        QCOMPARE(e->text(), QString("1234"));
        QTest::keyClick(e, Qt::Key_5);
        QCOMPARE(e->text(), QString("1234"));
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClick(e, Qt::Key_9);
        QCOMPARE(e->text(), QString("1239"));
    }

    void pasteKeepsTheLimits()
    {
        QLineEdit *e = frmPrincipal->senha;
        e->clear();
        e->setFocus();
        // A paste is taken whole or not at all. "12a" must leave the field empty and not "12", and
        // "98765" must not be cut to four digits, since a password shortened without notice would
        // be wrong. The test overwrites the desktop's clipboard and does not put back what was
        // there.
        QGuiApplication::clipboard()->setText("12a");
        QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(e->text(), QString());
        QGuiApplication::clipboard()->setText("98765");
        QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(e->text(), QString());
        QGuiApplication::clipboard()->setText("987");
        QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(e->text(), QString("987"));
    }

    void typingChangesNothingElse()
    {
        // Stands ready to record any box that typing might raise. It is given no box to expect, so
        // whatever came up would land in its unexpected list, which is checked below.
        ModalAnswerer answers;
        const QByteArray before = BuildConfigString();
        QTest::keyClicks(frmPrincipal->edtTolerancia, "1");
        QTest::keyClicks(frmPrincipal->edtIndicativo, "x");
        QCOMPARE(answers.unexpected, QStringList());
        QCOMPARE(frmPrincipal->Memo1->toPlainText(), QString());
        // Only the length is compared. The typed characters may change the content of the settings
        // string, but the string must not grow or shrink with what the fields hold.
        QCOMPARE(BuildConfigString().size(), before.size());
    }

    void failureBox_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("firstLine");
        // The raw string literal holds the two quotation marks that stand for an empty value in
        // the message. This text has no full stop and must gain one, while "Disk full." has its
        // own and must not end up with two.
        QTest::newRow("full stop added") << R"("" is an invalid integer)"
                                         << R"("" is an invalid integer.)";
        QTest::newRow("full stop kept") << "Disk full."
                                        << "Disk full.";
    }
    void failureBox()
    {
        QFETCH(QString, message);
        QFETCH(QString, firstLine);
        ModalAnswerer answers;
        // The answer is arranged before the code that fails, because the box blocks RunGuarded
        // until a button is pressed and nothing after that call would run to press it.
        answers.pressOnNextBox(QMessageBox::Ok);
        bool after = false;
        RunGuarded([&] {
            // The exception leaves the function at once, so the flag set on the next line stays
            // false unless RunGuarded somehow went on with the work after the failure.
            throw std::runtime_error(message.toStdString());
            after = true;
        });
        QVERIFY(!after);
        QCOMPARE(answers.boxes.size(), 1);
        const SeenBox box = answers.boxes.first();
        QCOMPARE(box.title, QString("TARVEK Programmer - Repeater Controller"));
        QCOMPARE(box.text,
                 firstLine
                     + "\n\nPress OK to ignore and risk data corruption.\n"
                       "Press Abort to kill the program.");
        QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Abort);
        // The text names the buttons in English, whatever language Qt's own texts are in.
        QVERIFY2(box.buttonTexts.contains("OK") && box.buttonTexts.contains("Abort"),
                 qPrintable(box.buttonTexts.join('|')));
        QVERIFY(frmPrincipal->isVisible());  // OK goes back to the event loop
    }

    void abortEndsTheProgram()
    {
        // Abort ends the process it is pressed in, so it is tried in a separate program and not in
        // the test itself. The line the probe writes proves that the box did come up before the
        // end.
        QProcess probe;
        probe.start(QStringLiteral(FAILURE_ABORT_PROBE), {});
        QVERIFY(probe.waitForFinished(30000));
        // Windows' C runtime ends a line with CR LF on a pipe.
        QCOMPARE(probe.readAllStandardOutput().replace('\r', ""), QByteArray("box shown\n"));
        // The two checks together mean that the probe ended by exiting with an error code and not
        // by crashing, while a caller such as a script can still tell that it failed.
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QVERIFY(probe.exitCode() != 0);
    }

    void messageBox()
    {
        ModalAnswerer answers;
        answers.pressOnNextBox();
        ShowMessage("Arquivo carregado com sucesso!");
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(answers.boxes[0].title, QString("TARVEK Programmer - Repeater Controller"));
        QCOMPARE(answers.boxes[0].text, QString("Arquivo carregado com sucesso!"));
        QCOMPARE(answers.boxes[0].icon, QMessageBox::NoIcon);
        // Compares the whole set of buttons, so an added Cancel or Abort would fail. This is a
        // plain notice, unlike the box RunGuarded shows, which offers both OK and Abort.
        QCOMPARE(answers.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(answers.boxes[0].buttonTexts, QStringList{"OK"});
    }

    // A screen reader tells every control by what it is: the caption of its label, the setting
    // of an arrow, the command of a picture.
    void accessibleNames_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        const auto row = [](const char *control, const char *name) {
            QTest::newRow(control) << QString(control) << QString::fromUtf8(name);
        };
        row("edtIndicativo", "Indicativo");
        row("edtBeaconIntervalo", "Intervalo mins");
        // The suffix after the dot is this table's own notation: "UpDown1.up" means the upper
        // arrow of the stepper UpDown1. The expected name is an action followed by the full name
        // of the field it changes, so the arrows of different fields can be told apart.
        row("UpDown1.up", "Aumentar Intervalo mins");
        row("UpDown1.down", "Diminuir Intervalo mins");
        row("beep", "Beep Cortesia");
        row("Button2", "tocar");
        row("senha", "Senha Controle Remoto");
        row("cmbCOSRX", "COR do Rádio RX da Repetidora");
        row("cmbCOSLINK", "COR do Rádio LINK");
        row("edtTempoMaxTX", "Tempo MAX de TX, minutos");
        row("UpDown2.up", "Aumentar Tempo MAX de TX, minutos");
        row("edtTolerancia", "Tolerância p/ Beep (ms)");
        // The unit and the meaning of 0 stand in a separate label on the screen. They have to be
        // part of the spoken name because a screen reader's user does not see that the two labels
        // belong together.
        row("edtCooler", "Cooler, segundos (0 = ligado direto)");
        row("UpDown4.down", "Diminuir Cooler, segundos (0 = ligado direto)");
        row("chkBeacon", "Ativar Beacon");
        row("desabilitado", "Repetidor Desabilitado");
        row("Button1", "1. Conectar");
        row("Button3", "6. Gravar Novas Configs Na Placa");
        row("Memo1", "DEBUG SERIAL");
        row("Image1", "Carregar de Arquivo");
        row("Image2", "Salvar em Arquivo");
    }
    void accessibleNames()
    {
        QFETCH(QString, control);
        QFETCH(QString, name);
        QWidget *widget = nullptr;
        // section() takes the part before the dot as the stepper's name. The cast to QWidget gives
        // both branches of the conditional expression a common type to convert to.
        if (control.contains('.')) {
            auto *upDown = frmPrincipal->findChild<UpDown *>(control.section('.', 0, 0));
            QVERIFY(upDown);
            widget = control.endsWith(".up") ? static_cast<QWidget *>(upDown->upButton())
                                             : upDown->downButton();
        } else {
            widget = frmPrincipal->findChild<QWidget *>(control);
        }
        QVERIFY(widget);
        // The interface belongs to Qt's accessibility cache and goes with its widget, so the test
        // must not delete it. The name is read through it because that is what a screen reader
        // receives, whichever property it was set by.
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(face);
        QCOMPARE(face->text(QAccessible::Name), name);
    }

    // The chooser and the about box stand centred over the main window from the first time on.
    void secondaryWindowsCentred_data()
    {
        QTest::addColumn<QString>("window");
        QTest::newRow("chooser") << "Form1";
        QTest::newRow("about box") << "frmSobre";
    }
    void secondaryWindowsCentred()
    {
        QFETCH(QString, window);
        // Moves the main window away from its usual place, so that a dialog given a fixed position
        // worked out for 100,30 would be noticed.
        frmPrincipal->move(150, 60);
        QDialog *dialog = window == "Form1" ? static_cast<QDialog *>(Form1) : frmSobre;
        QList<QPoint> offsets;
        ModalAnswerer answers;
        for (int i = 0; i < 2; ++i) {
            // Set up before exec(), which returns only when the dialog closes. The handler runs
            // while the dialog is shown, the one moment at which its frame can be measured, and
            // then closes it so that the loop goes on.
            answers.handleNext([&offsets](QWidget *modal) {
                offsets << modal->frameGeometry().center() - frmPrincipal->frameGeometry().center();
                modal->close();
            });
            dialog->exec();
        }
        QCOMPARE(offsets.size(), 2);
        // A difference of one pixel is allowed in each direction because the centres are whole
        // numbers: an odd width centred over an even one cannot match exactly.
        for (const QPoint &offset : offsets)
            QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1,
                     qPrintable(QString("%1,%2").arg(offset.x()).arg(offset.y())));
    }

    // Menus, boxes and dialogs use the window's face, so the tool looks like one piece.
    void oneFaceForTheWholeTool()
    {
        if (QFontDatabase::families().isEmpty())
            QSKIP("no font at all here (Qt's offscreen plugin on Windows, under Wine)");
        // QFontInfo describes the font the system really chose, while QFont only holds what was
        // asked for. Comparing requests would pass even if a menu fell back to another face.
        const QFontInfo controls(frmPrincipal->Button1->font());
        QCOMPARE(controls.pixelSize(), 12);
        QCOMPARE(QFontInfo(frmPrincipal->MainMenu1->font()).family(), controls.family());
        QCOMPARE(QFontInfo(frmPrincipal->MainMenu1->font()).pixelSize(), 12);
        QFont boxFont;
        ModalAnswerer answers;
        // The font is copied while the box is up, since ShowMessage returns only after the box has
        // closed.
        answers.handleNext([&boxFont](QWidget *modal) {
            boxFont = modal->font();
            modal->close();
        });
        ShowMessage("Arquivo carregado com sucesso!");
        QCOMPARE(QFontInfo(boxFont).family(), controls.family());
        QCOMPARE(QFontInfo(boxFont).pixelSize(), 12);
    }

    // At 100,30 where the screen has room; on a small screen moved just enough to show it all.
    // The suite runs it on a large screen and, once more, on a small one and scaled twice.
    void windowOnTheScreen()
    {
        TfrmPrincipal &w = *frmPrincipal;
        const QRect available = w.screen()->availableGeometry();
        // Decides which of two rules applies. A screen counts as large only if it is at least 1024
        // x 768 and the whole frame fits at 100,30, and then the window must stand exactly there.
        // In every other case, a scaled screen included, the checks below the return apply.
        if (available.width() >= 1024 && available.height() >= 768
            && available.contains(QRect(QPoint(100, 30), w.frameGeometry().size()))) {
            QCOMPARE(w.pos(), QPoint(100, 30));
            QCOMPARE(w.centralwidget->size(), QSize(769, 551));
            return;
        }
        // Too large for the screen at its place, or at all (as when Qt scales): the whole frame
        // is on the screen, moved no further than needed; the controls' area keeps its layout
        // and scrolls inside the window where the screen has no room for all of it.
        // A window manager frames the window a moment after it is shown.
        QTRY_VERIFY2(available.contains(w.frameGeometry()),
                     qPrintable(QString("frame %1,%2 %3x%4 on %5x%6")
                                    .arg(w.frameGeometry().x())
                                    .arg(w.frameGeometry().y())
                                    .arg(w.frameGeometry().width())
                                    .arg(w.frameGeometry().height())
                                    .arg(available.width())
                                    .arg(available.height())));
        // The window may only have moved left and up from 100,30. Moving right or down would not
        // bring more of it onto the screen and would mean that it was put somewhere else
        // altogether.
        QVERIFY(w.pos().x() <= 100 && w.pos().y() <= 30);
        QCOMPARE(w.centralwidget->size(), QSize(769, 551));
        // The button's rectangle is converted to screen coordinates to be comparable with the
        // available area. It is checked by itself because the frame may fit while the scrolled
        // contents inside it do not show the button.
        const QRect connect(w.Button1->mapToGlobal(QPoint(0, 0)), w.Button1->size());
        QVERIFY(available.contains(connect));
    }

    // Moved to a smaller screen beside its own, the window fits that one, scrolling its area;
    // back on the large one it shows all of it again.
    void windowFitsTheScreenItMovesTo()
    {
        TfrmPrincipal &w = *frmPrincipal;
        const QList<QScreen *> screens = QGuiApplication::screens();
        if (screens.size() < 2)
            QSKIP("one screen here (tests/screens/large_and_small.json has two)");
        QScreen *small = screens.at(1);
        w.move(small->availableGeometry().topLeft() + QPoint(20, 20));
        // Waits because a move to another screen takes effect through events. The later checks
        // depend on it: the frame can be fitted to the second screen only once the window knows
        // that it is there.
        QTRY_COMPARE(w.screen(), small);
        QTRY_VERIFY(small->availableGeometry().contains(w.frameGeometry()));
        auto *area = w.findChild<QScrollArea *>("clientArea");
        // A maximum above 0 means that the contents are higher than the part shown, so there is
        // something to scroll. It proves that the window shrank its view and did not squeeze the
        // controls.
        QTRY_VERIFY(area->verticalScrollBar()->maximum() > 0);
        w.move(100, 30);
        QTRY_COMPARE(w.screen(), screens.at(0));
        QTRY_COMPARE(area->viewport()->size(), QSize(769, 551));
    }

    // On a small screen at twice the scale (1366 x 768, as many laptops), under a window
    // manager: every control is reached by Tab and, once it has the focus, is inside the
    // screen and inside the part of the scrolling area shown; every dialog and box is inside
    // the screen, with all its buttons.
    void everyControlInSightOnASmallScreen()
    {
        if (!qEnvironmentVariableIsSet("TARVEK_WINDOW_MANAGER"))
            QSKIP("no window manager frames the window here");
        TfrmPrincipal &w = *frmPrincipal;
        const QString pictures = qEnvironmentVariable("TARVEK_SCREENSHOTS");
        const auto picture = [&](const QString &name) {
            if (!pictures.isEmpty())
                w.screen()->grabWindow(0).save(pictures + "/" + name + ".png");
        };
        // Margins other than zero show that the window manager has put its frame around the
        // window. Before that frameGeometry() is only the inside, and a title bar lying off the
        // screen would go unnoticed.
        QVERIFY(
            QTest::qWaitFor([&w] { return !w.windowHandle()->frameMargins().isNull(); }, 10000));
        const QRect available = w.screen()->availableGeometry();
        QTRY_VERIFY2(available.contains(w.frameGeometry()),
                     qPrintable(QString("frame %1x%2 on %3x%4")
                                    .arg(w.frameGeometry().width())
                                    .arg(w.frameGeometry().height())
                                    .arg(available.width())
                                    .arg(available.height())));
        auto *area = w.findChild<QScrollArea *>("clientArea");
        QVERIFY(area);
        w.Button3->setEnabled(true);  // as once the settings are read
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.Button1->setFocus();
        QStringList visited;
        // The walk ends when the focus is back on Button1; the first turn is exempt because it
        // starts there. The bound of 40 is well above the 18 stops that keyboardOrder finds, and
        // it ends the loop if the focus never comes round.
        for (int i = 0; i < 40; ++i) {
            QWidget *now = QApplication::focusWidget();
            QVERIFY(now);
            if (i > 0 && now == w.Button1)
                break;
            visited << now->objectName();
            // Lets pending events run so that the area has scrolled to the newly focused control
            // before its place is measured.
            QCoreApplication::processEvents();
            const QRect shown(area->viewport()->mapToGlobal(QPoint(0, 0)),
                              area->viewport()->size());
            const QRect control(now->mapToGlobal(QPoint(0, 0)), now->size());
            const QRect seen = control.intersected(shown);
            // The visible part of the control must be on the screen and not empty. Usually it has
            // to be the whole control. One higher than the view, as the 487 pixel console can be,
            // passes if it fills the view's height; the one pixel allowed covers rounding on a
            // scaled screen.
            QVERIFY2(available.contains(seen) && !seen.isEmpty()
                         && (seen == control || seen.height() >= shown.height() - 1),
                     qPrintable(now->objectName()));
            if (now == w.Button3)
                picture("focus-on-gravar");
            QTest::keyClick(now, Qt::Key_Tab);
        }
        // Makes sure that the walk really passed through every part of the window. A Tab order
        // that jumped back to Button1 early would end the loop without any check having failed.
        for (const char *name : {"Button1", "edtIndicativo", "senha", "cmbCOSLINK", "edtCooler",
                                 "desabilitado", "Button3", "Label8", "Memo1"})
            QVERIFY2(visited.contains(name), name);
        QVERIFY(area->verticalScrollBar()->maximum() > 0);  // it did scroll

        // The save dialog and the about box, each inside the screen with its buttons.
        ModalAnswerer answers;
        // A failed check in this lambda leaves only the lambda, not the test. The handlers that
        // call it therefore still reach their modal->close(), and the menu command that opened the
        // window can return.
        const auto inside = [&](QWidget *modal, const QString &name) {
            QVERIFY(QTest::qWaitFor(
                [modal] { return !modal->windowHandle()->frameMargins().isNull(); }, 10000));
            QTRY_VERIFY2(available.contains(modal->frameGeometry()), qPrintable(name));
            for (QAbstractButton *button : modal->findChildren<QAbstractButton *>()) {
                // Dialogs keep buttons they do not show at the moment. Those have no meaningful
                // place on the screen and are passed over.
                if (!button->isVisible())
                    continue;
                const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
                QVERIFY2(available.contains(at), qPrintable(name + ": " + button->text()));
            }
        };
        answers.handleNext([&](QWidget *modal) {
            inside(modal, "save dialog");
            picture("save-dialog");
            modal->close();
        });
        w.MenuItem5->trigger();
        answers.handleNext([&](QWidget *modal) {
            inside(modal, "about box");
            modal->close();
        });
        w.MenuItem1->trigger();
        QVERIFY(answers.waitAllAnswered());
    }

    // Under a window manager (the suite runs it under openbox, scaled twice): once the frame is
    // known, the whole frame is on the screen, title bar included, with "1. Conectar".
    void frameOnTheScreenUnderAWindowManager()
    {
        if (!qEnvironmentVariableIsSet("TARVEK_WINDOW_MANAGER"))
            QSKIP("no window manager frames the window here");
        TfrmPrincipal &w = *frmPrincipal;
        QVERIFY(
            QTest::qWaitFor([&w] { return !w.windowHandle()->frameMargins().isNull(); }, 10000));
        const QRect available = w.screen()->availableGeometry();
        // Scaled, the frame's one-pixel border may round to a pixel further in.
        QTRY_VERIFY2(w.frameGeometry().top() >= available.top()
                         && w.frameGeometry().left() >= available.left()
                         && w.frameGeometry().top() <= available.top() + 30
                         && w.frameGeometry().left() <= available.left() + 100,
                     qPrintable(QString("frame at %1,%2, margins %3,%4")
                                    .arg(w.frameGeometry().left())
                                    .arg(w.frameGeometry().top())
                                    .arg(w.windowHandle()->frameMargins().left())
                                    .arg(w.windowHandle()->frameMargins().top())));
        // Computed only after the frame has settled, because the window manager may move the
        // window when it adds the frame, and the button moves with it.
        const QRect connect(w.Button1->mapToGlobal(QPoint(0, 0)), w.Button1->size());
        QVERIFY(available.contains(connect));
    }

    // Ctrl+O and Ctrl+S open the file dialogs as the menu does; Ctrl+Q closes the window.
    void desktopKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("dialog");  // the dialog's object name; empty: none
        QTest::newRow("Ctrl+O") << int(Qt::Key_O) << "OpenDialog1";
        QTest::newRow("Ctrl+S") << int(Qt::Key_S) << "SaveDialog1";
        QTest::newRow("Ctrl+Q") << int(Qt::Key_Q) << QString();
    }
    void desktopKeys()
    {
        QFETCH(int, key);
        QFETCH(QString, dialog);
        TfrmPrincipal &w = *frmPrincipal;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.edtIndicativo->setFocus();
        ModalAnswerer answers;
        QString seen;
        // Ctrl+Q opens no dialog, so no handler is set up for its row. Should a dialog open all
        // the same, it would be listed as unexpected and fail the check below.
        if (!dialog.isEmpty()) {
            answers.handleNext([&seen](QWidget *modal) {
                seen = modal->objectName();
                // Rejecting is the same as the user's Cancel: no file is read or written. The name
                // was taken one line earlier, while the dialog was certain to be there.
                static_cast<QDialog *>(modal)->reject();
            });
        }
        QTest::keyClick(w.edtIndicativo, Qt::Key(key), Qt::ControlModifier);
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(answers.unexpected, QStringList());
        QCOMPARE(seen, dialog);
        // Both expectations are in one line: with a dialog named, the window must still be visible
        // after it closes; with the empty name, the Ctrl+Q row, it must be gone.
        QCOMPARE(w.isVisible(), !dialog.isEmpty());
    }

    // The about box names the build beside its heading, clear of every text it shows.
    void aboutBoxShowsTheVersion()
    {
        QCOMPARE(frmSobre->Label3->text(),
                 QStringLiteral("versão %1").arg(QStringLiteral(TARVEK_VERSION)));
        QVERIFY(frmSobre->rect().contains(frmSobre->Label3->geometry()));
        if (QFontDatabase::families().isEmpty())
            QSKIP("no font at all here (Qt's offscreen plugin on Windows, under Wine)");
        // Where a label's text is drawn, in the box's coordinates, in the face it is shown in
        // (its style sheet takes effect once polished).
        const auto drawn = [](QLabel *label) {
            label->ensurePolished();
            // boundingRect with the alignment gives the area the letters take inside the label,
            // and the shift by pos() brings it into the box's coordinates. Labels may overlap with
            // their empty margins; only the drawn texts have to stay apart.
            return label->fontMetrics()
                .boundingRect(label->contentsRect(), int(label->alignment()), label->text())
                .translated(label->pos());
        };
        const QRect version = drawn(frmSobre->Label3);
        QVERIFY(frmSobre->Label3->geometry().contains(version));  // not cut
        for (QLabel *other : {frmSobre->Label1, frmSobre->Label2})
            QVERIFY2(!drawn(other).intersects(version), qPrintable(other->objectName()));
    }

    void aboutBoxShowsTheSameTextEachTime()
    {
        ModalAnswerer answers;
        QStringList seen;
        // Two handlers are queued, one for each of the two triggers below. Each reads the title
        // and both texts into one string, so any difference between the first and the second
        // showing makes the two entries unequal.
        for (int i = 0; i < 2; ++i) {
            answers.handleNext([&seen](QWidget *modal) {
                auto *about = qobject_cast<TfrmSobre *>(modal);
                QVERIFY(about);
                seen << about->windowTitle() + "|" + about->Label1->text() + "|"
                        + about->Label2->text();
                about->close();
            });
        }
        frmPrincipal->MenuItem1->trigger();
        frmPrincipal->MenuItem1->trigger();
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[0], seen[1]);
        const QStringList lines = frmSobre->Label2->text().split('\n');
        // The number of lines is checked before any of them is used. QCOMPARE leaves the function
        // on a failure, so a shorter text cannot lead to an index past the end of the list.
        QCOMPARE(lines.size(), 12);
        QCOMPARE(lines[0], QString("Placa Controladora VELMORA 1"));
        QCOMPARE(lines[1], QString("modelo para 3 rádios (RX TX Link)"));
        QVERIFY(lines[4].startsWith("TARVEK"));
        QVERIFY(lines[7].isEmpty() && lines[10].isEmpty());
        QCOMPARE(lines[11], QString("DEUS SEJA LOUVADO!"));
        QCOMPARE(frmSobre->windowTitle(), QString("Sobre"));
        QCOMPARE(frmSobre->Label1->font().pixelSize(), 29);
        QVERIFY(frmSobre->Label1->font().bold());
    }

    // The web link by keyboard and by a screen reader: a link that Enter, Space or its
    // action opens, as a click does.
    void webLinkByKeyboard_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("Enter") << "Enter";
        QTest::newRow("Space") << "Space";
        QTest::newRow("accessible action") << "action";
    }
    void webLinkByKeyboard()
    {
        QFETCH(QString, way);
        TfrmPrincipal &w = *frmPrincipal;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Gives the link the focus in the way Tab would. Plain labels do not act on keys, so the
        // check that follows makes sure the key events have a link with the focus to act on.
        w.Label8->setFocus(Qt::TabFocusReason);
        QVERIFY(w.Label8->hasFocus());
        QAccessibleInterface *link = QAccessible::queryAccessibleInterface(w.Label8);
        QCOMPARE(link->role(), QAccessible::Link);
        QCOMPARE(link->text(QAccessible::Name), w.Label8->text());
        UrlRecorder recorder;
        // Takes over the "http" scheme for the whole process, so nothing reaches a real browser.
        // No check that could leave the function may be put between this line and unsetUrlHandler,
        // or Qt would keep a handler pointing to a destroyed recorder.
        QDesktopServices::setUrlHandler("http", &recorder, "open");
        if (way == "Enter")
            QTest::keyClick(w.Label8, Qt::Key_Return);
        else if (way == "Space")
            QTest::keyClick(w.Label8, Qt::Key_Space);
        else
            link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QDesktopServices::unsetUrlHandler("http");
        // One activation opens two pages, and their order matters: the designer's first, then the
        // maker's. A key handled twice would show here as four entries.
        QCOMPARE(recorder.opened, (QList<QUrl>{QUrl(DesignerPage), QUrl(MakerPage)}));
    }

    // Every way a screen reader reads a typed field gives its whole text: the text, the runs of
    // attributes at each offset (Orca splits the text by them), the line, the selection.
    void typedFieldsReadWhole_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::newRow("call sign") << "edtIndicativo"
                                   << "N0CALL";
        QTest::newRow("password") << "senha"
                                  << "6831";
        QTest::newRow("tolerance") << "edtTolerancia"
                                   << "500";
    }
    void typedFieldsReadWhole()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        auto *edit = qobject_cast<QLineEdit *>(control(field));
        QCOMPARE(edit->text(), value);
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(edit);
        QAccessibleTextInterface *text = face->textInterface();
        QVERIFY(text);
        QCOMPARE(face->role(), QAccessible::EditableText);
        QCOMPARE(face->text(QAccessible::Value), value);
        QCOMPARE(text->characterCount(), int(value.size()));
        QCOMPARE(text->text(0, text->characterCount()), value);
        // Goes one past the last character, since a caret may stand behind the text and a screen
        // reader asks about that place too. For "N0CALL" all seven offsets from 0 to 6 must report
        // the single run 0 to 6.
        for (int offset = 0; offset <= value.size(); ++offset) {
            int start = -1, end = -1;
            text->attributes(offset, &start, &end);
            QVERIFY2(start == 0 && end == value.size(),
                     qPrintable(QString("run at %1: %2..%3").arg(offset).arg(start).arg(end)));
        }
        int start = -1, end = -1;
        QCOMPARE(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end), value);
        QCOMPARE(text->textAtOffset(value.size() - 1, QAccessible::WordBoundary, &start, &end),
                 value);
        edit->selectAll();
        QCOMPARE(text->selectionCount(), 1);
        text->selection(0, &start, &end);
        QCOMPARE(QPoint(start, end), QPoint(0, int(value.size())));
        // Goes from a character to its rectangle on the screen and back from the centre of that
        // rectangle to the character. Both directions must use the same coordinates, or a reader
        // following the mouse would name the wrong letter.
        const QRect last = text->characterRect(int(value.size()) - 1);
        QVERIFY(!last.isEmpty());
        QCOMPARE(text->offsetAtPoint(last.center()), int(value.size()) - 1);
        // Edited through the screen reader, the limits hold as for typing.
        QAccessibleEditableTextInterface *editable = face->editableTextInterface();
        QVERIFY(editable);
        // An accented letter is refused in all three fields: the call sign does not take accents
        // and the other two take digits only. The text must stay complete and not lose or gain
        // anything.
        editable->insertText(int(value.size()), "Ç");
        QCOMPARE(edit->text(), value);
        // Replacing one character keeps the length, so this is accepted even in the password,
        // which is already full at four: "6831" becomes "7831". A limit measured before the old
        // character is taken out would refuse it.
        editable->replaceText(0, 1, "7");
        QCOMPARE(edit->text(), "7" + value.mid(1));
    }

    // Any line edit, Qt's own as in a file dialog, reads whole; where its text is longer than
    // the field and scrolled, the character at the caret is placed inside the field.
    void everyLineEditReadsWhole_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("short") << "site.bk";
        QTest::newRow("longer than the field")
            << "Controladora de Repetidora do alto da serra, cópia de segurança.bk";
    }
    void everyLineEditReadsWhole()
    {
        QFETCH(QString, value);
        QWidget window;
        auto *caption = new QLabel("Nome do arquivo:", &window);
        auto *edit = new QLineEdit(&window);
        caption->setBuddy(edit);
        // The field is only 120 pixels wide, so the second row's text does not fit and has to
        // scroll, while the short name fits. The caret is then put at the end, which scrolls the
        // start of the long text out of view.
        edit->setGeometry(0, 20, 120, 24);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        edit->setFocus();
        edit->setText(value);
        edit->end(false);
        edit->repaint();  // a line edit scrolls its text as it paints it
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(edit);
        QCOMPARE(face->text(QAccessible::Name), QString("Nome do arquivo:"));
        QAccessibleTextInterface *text = face->textInterface();
        QVERIFY(text);
        int start = -1, end = -1;
        text->attributes(int(value.size()) - 1, &start, &end);
        QCOMPARE(QPoint(start, end), QPoint(0, int(value.size())));
        QCOMPARE(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end), value);
        // characterRect() answers in screen coordinates, so the field's rectangle is converted to
        // them before the two are compared.
        const QRect field(edit->mapToGlobal(QPoint(0, 0)), edit->size());
        const QRect last = text->characterRect(int(value.size()) - 1);
        QVERIFY2(field.contains(last),
                 qPrintable(QString("%1,%2 %3x%4 not in %5,%6 %7x%8")
                                .arg(last.x())
                                .arg(last.y())
                                .arg(last.width())
                                .arg(last.height())
                                .arg(field.x())
                                .arg(field.y())
                                .arg(field.width())
                                .arg(field.height())));
    }

    // A refused key or screen reader's edit rings the bell; an accepted one does not (the
    // other ways in: x11_test).
    void refusedEntriesRingTheBell_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("refused");
        QTest::newRow("eleventh character") << "edtIndicativo"
                                            << "key"
                                            << "X" << true;
        QTest::newRow("call sign letter") << "senha"
                                          << "key"
                                          << "a" << true;
        QTest::newRow("fifth digit") << "senha"
                                     << "key"
                                     << "9" << true;
        QTest::newRow("accented letter") << "edtIndicativo"
                                         << "key"
                                         << "ç" << true;
        QTest::newRow("tolerance letter") << "edtTolerancia"
                                          << "key"
                                          << "x" << true;
        QTest::newRow("tolerance digit") << "edtTolerancia"
                                         << "key"
                                         << "1" << false;
        QTest::newRow("call sign letter fits") << "edtIndicativo"
                                               << "key"
                                               << "A" << false;
        QTest::newRow("screen reader") << "senha"
                                       << "accessible"
                                       << "55" << true;
        QTest::newRow("stepped field") << "edtCooler"
                                       << "key"
                                       << "5" << true;
        QTest::newRow("beacon interval") << "edtBeaconIntervalo"
                                         << "key"
                                         << "5" << true;
    }
    void refusedEntriesRingTheBell()
    {
        QFETCH(QString, field);
        QFETCH(QString, way);
        QFETCH(QString, entry);
        QFETCH(bool, refused);
        auto *edit = qobject_cast<LimitedEdit *>(control(field));
        QVERIFY(edit);
        // The call sign is filled according to what the row is about. For "X" it gets ten
        // characters, so that the length alone is the reason for the refusal. For the other
        // entries it gets three, so that "ç" is refused for what it is and "A" has room.
        if (field == "edtIndicativo")
            edit->setText(entry == "X" ? "PY2ABCDEFG" : "PY2");
        if (field == "edtTolerancia" && entry == "1")
            edit->setText("50");
        const QString before = edit->text();
        edit->setFocus();
        edit->setCursorPosition(int(before.size()));
        QSignalSpy bells(edit, &LimitedEdit::refused);
        // keyClick takes a plain char, so it serves for ASCII entries. A letter beyond that is
        // sent as a key press built by hand that carries the character as its text, much as an
        // input method or a national keyboard delivers it.
        if (way == "key" && entry.at(0).unicode() < 128) {
            QTest::keyClick(edit, entry.at(0).toLatin1());
        } else if (way == "key") {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, entry);
            QApplication::sendEvent(edit, &press);
        } else {
            QAccessible::queryAccessibleInterface(edit)->editableTextInterface()->insertText(
                int(before.size()), entry);
        }
        // One entry rings once, however many characters it has: the screen reader's "55" on a full
        // password gives one signal and not two. An accepted entry must give none.
        QCOMPARE(bells.size(), refused ? 1 : 0);
        QCOMPARE(edit->text() == before, refused);
    }

    // A step asked for at a limit rings the bell, as a refused key does; a step taken does not.
    void stepsAtALimitRingTheBell_data()
    {
        QTest::addColumn<QString>("stepper");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("refused");
        QTest::newRow("Up at the maximum") << "UpDown1" << 30 << int(Qt::Key_Up) << true;
        QTest::newRow("Up below it") << "UpDown1" << 29 << int(Qt::Key_Up) << false;
        QTest::newRow("Down at the minimum") << "UpDown1" << 3 << int(Qt::Key_Down) << true;
        QTest::newRow("Page Down at the minimum")
            << "UpDown2" << 1 << int(Qt::Key_PageDown) << true;
        // From 5 a step of ten would go below the minimum of 1, so the value stops at 1. It did
        // move, and that counts as a step taken, with no bell. Only a key that changes nothing is
        // refused.
        QTest::newRow("Page Down above it") << "UpDown2" << 5 << int(Qt::Key_PageDown) << false;
        QTest::newRow("Page Up at the maximum") << "UpDown2" << 9 << int(Qt::Key_PageUp) << true;
        QTest::newRow("Home at the minimum") << "UpDown4" << 0 << int(Qt::Key_Home) << true;
        QTest::newRow("End at the maximum") << "UpDown4" << 999 << int(Qt::Key_End) << true;
        QTest::newRow("End below it") << "UpDown4" << 30 << int(Qt::Key_End) << false;
    }
    void stepsAtALimitRingTheBell()
    {
        QFETCH(QString, stepper);
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(bool, refused);
        auto *upDown = frmPrincipal->findChild<UpDown *>(stepper);
        QVERIFY(upDown);
        upDown->setPosition(start);
        // The spy listens to the stepper and not to its edit, although the key goes to the edit.
        // LimitedEdit has a signal of the same name for refused typing, which is not the one meant
        // here.
        QSignalSpy bells(upDown, &UpDown::refused);
        QTest::keyClick(upDown->buddy(), Qt::Key(key));
        QCOMPARE(bells.size(), refused ? 1 : 0);
        QCOMPARE(upDown->position() == start, refused);
    }

    // Return in the chooser with no port chosen is refused aloud: the bell, and why; with a port
    // chosen it is "OK".
    void chooserRefusesReturnWithoutAPort()
    {
        Form1->portas->clear();
        Form1->portas->addItems({"/dev/ttyUSB0", "/dev/ttyUSB1"});
        // An index of -1 means that no port is chosen even though the list has entries, which is
        // the state this test is about.
        Form1->portas->setCurrentIndex(-1);
        QSignalSpy refused(Form1, &TForm1::refused);
        QSignalSpy chosen(Form1, &TForm1::portChosen);
        ModalAnswerer answers;
        // The handler plays the whole visit while exec() blocks: the first Return must leave the
        // chooser open, and the second, with an entry chosen, closes it and so ends exec(). The
        // counts after exec() show that accepting added no second refusal or announcement.
        answers.handleNext([&](QWidget *modal) {
            QTest::keyClick(Form1->portas, Qt::Key_Return);
            QCOMPARE(refused.size(), 1);
            QVERIFY(modal->isVisible());
            Form1->portas->setCurrentIndex(1);
            QTest::keyClick(Form1->portas, Qt::Key_Return);
        });
        QSignalSpy announced(Form1->findChild<Announcer *>(), &Announcer::announced);
        Form1->exec();
        QCOMPARE(refused.size(), 1);
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.at(0).at(0).toString(), QString::fromUtf8(TForm1::kNoPortChosen));
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.at(0).at(0).toString(), QString("/dev/ttyUSB1"));
        Form1->portas->clear();
    }

    // The board's last line is kept wherever the focus was, the line not ended yet first.
    void lastLineKept_data()
    {
        QTest::addColumn<QString>("received");
        QTest::addColumn<QString>("last");
        QTest::newRow("nothing yet") << ""
                                     << "";
        // Blank lines do not count, so the two line ends after "Reset OK" must not make the last
        // line empty. In the next row "Beep" has no line end yet and still comes before the
        // completed line above it.
        QTest::newRow("ended lines") << "VELMORA 1\nReset OK\n\n"
                                     << "Reset OK";
        QTest::newRow("a line not ended") << "VELMORA 1\nBeep"
                                          << "Beep";
    }
    void lastLineKept()
    {
        QFETCH(QString, received);
        QFETCH(QString, last);
        QWidget window;
        auto *console = new QLineEdit(&window);
        auto *elsewhere = new QLineEdit(&window);
        auto *speaker = new ConsoleSpeaker(console, new Announcer(&window));
        window.show();
        // The focus is kept away from the console on purpose. New lines are spoken only while the
        // console has it, but the last line has to be remembered in either case, since Ctrl+L asks
        // for it later from anywhere.
        elsewhere->setFocus();
        speaker->heard(received);
        QCOMPARE(speaker->lastLine(), last);
    }

    // Ctrl+L, wherever the focus is, tells it; or that there is none yet.
    void ctrlLTellsTheLastLine()
    {
        TfrmPrincipal &w = *frmPrincipal;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.senha->setFocus();
        QSignalSpy heard(w.announcer(), &Announcer::announced);
        QTest::keyClick(w.senha, Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(heard.size(), 1);
        const QString text = heard.at(0).at(0).toString();
        // Either answer is accepted: the notice that there is no line yet, or the fixed
        // introduction followed by a line. What matters is that the key told exactly one of them,
        // with the focus in the password field.
        QVERIFY2(text == QString::fromUtf8(TfrmPrincipal::kNoLineYet)
                     || text.startsWith("Última linha da placa: "),
                 qPrintable(text));
    }

    // Leaving a line edit by Tab drops its selection without telling a screen reader, which
    // said "Text unselected." in the way of the next control; other events still reach it.
    // Ours and Qt's own alike (a file dialog's name field).
    void leavingAFieldTellsNoSelection_data()
    {
        QTest::addColumn<bool>("ours");
        QTest::newRow("the password") << true;
        QTest::newRow("a plain line edit") << false;
    }
    void leavingAFieldTellsNoSelection()
    {
        QFETCH(bool, ours);
        TfrmPrincipal &w = *frmPrincipal;
        QWidget other;
        auto *plain = new QLineEdit("site.bk", &other);
        // Gives Tab somewhere to go. With a single field in the window the focus would stay where
        // it is, and nothing would have been left.
        new QLineEdit(&other);
        QWidget &window = ours ? static_cast<QWidget &>(w) : other;
        QLineEdit *field = ours ? static_cast<QLineEdit *>(w.senha) : plain;
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Qt tells the accessibility layer of changes only while a screen reader is there.
        QPlatformAccessibility *platform =
            QGuiApplicationPrivate::platformIntegration()->accessibility();
        QVERIFY(platform);
        platform->setActive(true);
        // The guard switches the layer off again however the function ends, a failed check
        // included. Otherwise the tests that follow would run as if a screen reader were present.
        const auto off = qScopeGuard([platform] { platform->setActive(false); });
        field->setFocus(Qt::TabFocusReason);
        field->selectAll();
        // An update handler is a plain function pointer, so its lambda cannot capture anything and
        // the list has to be static. It survives from one row to the next and is therefore emptied
        // first.
        static QList<QPair<QObject *, QAccessible::Event>> seen;
        seen.clear();
        // Installed after selectAll(), so the event of making the selection is not in the list.
        // What is looked for is the event of dropping it when Tab leaves the field.
        const QAccessible::UpdateHandler before = QAccessible::installUpdateHandler(
            [](QAccessibleEvent *event) { seen << qMakePair(event->object(), event->type()); });
        const auto restore = qScopeGuard([before] { QAccessible::installUpdateHandler(before); });
        const auto selectionTold = [field] {
            return seen.contains(
                qMakePair(static_cast<QObject *>(field), QAccessible::TextSelectionChanged));
        };
        QTest::keyClick(field, Qt::Key_Tab);
        QCoreApplication::processEvents();
        QVERIFY(!field->hasFocus());
        QVERIFY(!field->hasSelectedText());
        QVERIFY(!selectionTold());
        field->setFocus();
        field->selectAll();  // a selection made while in the field is told
        // Proves that the handler does receive selection events from this field. Without it the
        // check above would also pass if the accessibility layer told nothing at all.
        QVERIFY(selectionTold());
    }

    // The caption under the password is read with it, as its description.
    void passwordDescribedByItsCaption()
    {
        TfrmPrincipal &w = *frmPrincipal;
        QCOMPARE(QAccessible::queryAccessibleInterface(w.senha)->text(QAccessible::Description),
                 w.Label13->text());
        QCOMPARE(w.Label13->text(), QString("deve ser de 4 números"));
    }

    // Stepped fields answer the keys of a spin button: Page Up and Page Down step by ten,
    // Home and End go to the ends; the range holds.
    void steppedFieldKeys_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QStringList>("shown");
        // The same six keys are used for all three fields, so the rows differ only in the field's
        // start value and range.
        const QList<int> keys{Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageDown,
                              Qt::Key_Home,   Qt::Key_End,    Qt::Key_PageDown};
        // From 10, Page Up gives 20 and then 30, Page Down 20, Home 3, End 30 and the last Page
        // Down 20. In the next row the range of 1 to 9 is smaller than a step of ten, so from 3
        // every key ends at one limit or the other.
        QTest::newRow("Intervalo")
            << "edtBeaconIntervalo" << keys << QStringList{"20", "30", "20", "3", "30", "20"};
        QTest::newRow("Tempo MAX de TX")
            << "edtTempoMaxTX" << keys << QStringList{"9", "9", "1", "1", "9", "1"};
        QTest::newRow("Cooler") << "edtCooler" << keys
                                << QStringList{"40", "50", "40", "0", "999", "989"};
    }
    void steppedFieldKeys()
    {
        QFETCH(QString, field);
        QFETCH(QList<int>, keys);
        QFETCH(QStringList, shown);
        auto *edit = qobject_cast<QLineEdit *>(control(field));
        QStringList seen;
        for (int key : keys) {
            QTest::keyClick(edit, Qt::Key(key));
            seen << edit->text();
        }
        QCOMPARE(seen, shown);
    }

    // After the about box, the focus is back on the control that had it, also when the box
    // was opened from the keyboard through the menu bar.
    void aboutBoxGivesTheFocusBack()
    {
        TfrmPrincipal &w = *frmPrincipal;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.senha->setFocus(Qt::TabFocusReason);
        // This is the difficult case: Alt alone moves the focus from the field to the menu bar
        // before the box opens. The focus to restore is therefore the one from before the menu
        // bar, not the one at the moment the box appears.
        QTest::keyClick(w.senha, Qt::Key_Alt);  // the menu bar takes the keys, and the focus
        ModalAnswerer answers;
        answers.handleNext([](QWidget *modal) { modal->close(); });
        w.MenuItem1->trigger();
        QVERIFY(answers.waitAllAnswered());
        // The window's own focus: it is the focus again whenever the window is active.
        QTRY_COMPARE(w.focusWidget(), static_cast<QWidget *>(w.senha));
    }

    // After a refusal box the focus goes to the field to correct.
    void refusalFocusesTheField_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::newRow("short password") << "senha"
                                        << "68";
        QTest::newRow("call sign the board cannot hold") << "edtIndicativo"
                                                         << "PY2ÇÇÇÇÇÇÇ";
    }
    void refusalFocusesTheField()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        TfrmPrincipal &w = *frmPrincipal;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Set by the program, because typing would not let an accented call sign in at all. A
        // loaded file can bring in such values in the same way, which is why saving has to check
        // them again.
        qobject_cast<QLineEdit *>(control(field))->setText(text);
        // Puts the focus elsewhere first, so that finding it in the field afterwards can only be
        // the work of the refusal.
        w.Image2->setFocus();
        ModalAnswerer answers;
        answers.pressOnNextBox();
        w.MenuItem5->trigger();  // "Salvar em Arquivo" checks before its dialog
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(answers.boxes.size(), 1);
        QTRY_COMPARE(w.focusWidget(), control(field));
    }

    // What the accessibility layer is told of an announcement: an object of the notification
    // role, named by the text, starts showing (what Orca speaks on Linux); on Windows also a
    // change of its value to the text, which Qt's UI Automation bridge raises as a notification
    // event, since it forwards no ObjectShow.
    void announcementReachesTheAccessibilityLayer()
    {
        struct Told {
            QAccessible::Event type;
            QString name;
            QVariant value;
            QAccessible::Role role;
            bool hasParent;
        };
        // Static for the reason that a handler is a plain function without captures, and emptied
        // because it would keep entries from an earlier run. Each entry copies what it needs,
        // since the event and its interface may be used only while the handler runs.
        static std::vector<Told> told;
        told.clear();
        const auto previous = QAccessible::installUpdateHandler([](QAccessibleEvent *event) {
            QAccessibleInterface *face = event->accessibleInterface();
            if (!face || face->role() != QAccessible::Notification)
                return;
            QVariant value;
            // The event's type has to be tested before the cast, because only a ValueChanged event
            // is of the class that carries a value. For the others the value stays an invalid
            // QVariant.
            if (event->type() == QAccessible::ValueChanged)
                value = static_cast<QAccessibleValueChangeEvent *>(event)->value();
            told.push_back({event->type(), face->text(QAccessible::Name), value, face->role(),
                            face->isValid() && face->parent() != nullptr});
        });
        QPlatformAccessibility *platform =
            QGuiApplicationPrivate::platformIntegration()->accessibility();
        QVERIFY(platform);
        platform->setActive(true);
        const auto restore = qScopeGuard([&] {
            platform->setActive(false);
            QAccessible::installUpdateHandler(previous);
        });

        QWidget window;
        Announcer announcer(&window);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The spy is created before announce(), and the test then waits for told: an announcement
        // is not delivered during the call itself, so the list would still be empty right after
        // it.
        QSignalSpy spoken(&announcer, &Announcer::told);
        announcer.announce(QStringLiteral("Leitura iniciada"));
        QVERIFY(spoken.wait());

        std::vector<QAccessible::Event> types;
        for (const Told &t : told) {
            QCOMPARE(t.name, QStringLiteral("Leitura iniciada"));
            QVERIFY(t.hasParent);  // reachable from the window, as the bridge looks it up
            types.push_back(t.type);
            if (t.type == QAccessible::ValueChanged) {
                QCOMPARE(t.value.typeId(), QMetaType::QString);
                QCOMPARE(t.value.toString(), QStringLiteral("Leitura iniciada"));
            }
        }
#ifdef Q_OS_WIN
        const std::vector<QAccessible::Event> expected{QAccessible::ObjectShow,
                                                       QAccessible::ValueChanged};
#else
        const std::vector<QAccessible::Event> expected{QAccessible::ObjectShow};
#endif
        // The order and the number are compared as well as the kinds. On Windows the object has to
        // be shown before its value changes, and elsewhere a second event would make a screen
        // reader speak twice.
        QVERIFY(types == expected);
    }

    // An announcement made while another window is up, or right before one opens or closes,
    // is told only once the announcer's window is active again with nothing over it: a screen
    // reader stops speech when the active window changes.
    void announcementWaitsForItsWindow_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("window active") << "active";
        QTest::newRow("just before a dialog opens") << "before dialog";
        QTest::newRow("while a dialog is up") << "in dialog";
    }
    void announcementWaitsForItsWindow()
    {
        QFETCH(QString, when);
        QWidget window;
        auto *control = new QLineEdit(&window);
        auto *announcer = new Announcer(control);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The dialog's handler, the announcer's signal and the test itself write into this one
        // list, so it shows whether the words were told before or after the dialog closed.
        QStringList order;  // what happened, and what was told
        connect(announcer, &Announcer::told, &window,
                [&](const QString &text) { order << "told " + text; });
        QDialog dialog(&window);
        ModalAnswerer answers;
        answers.handleNext([&](QWidget *modal) {
            if (when == "in dialog")
                announcer->announce("dentro");
            // Runs pending events while the dialog is still up. An announcement delivered too
            // early would be told here and appear in the list before "closing".
            QCoreApplication::processEvents();
            order << "closing";
            modal->close();
        });
        if (when == "active") {
            announcer->announce("agora");
            QTRY_COMPARE(order, QStringList{"told agora"});
            return;
        }
        if (when == "before dialog")
            announcer->announce("antes");
        dialog.exec();
        order << "closed";
        // Asks for the activation that the announcer waits for, as not every window system hands
        // it back by itself after a dialog closes. The list then has three entries, with the
        // announcement last.
        window.activateWindow();
        QTRY_COMPARE(order.size(), 3);
        QCOMPARE(order,
                 (QStringList{"closing", "closed",
                              "told " + QString(when == "in dialog" ? "dentro" : "antes")}));
        QCOMPARE(answers.unexpected, QStringList());
    }

    // With the focus in the console the board's new lines are told: a few whole, a burst as
    // its count and its last line, no more often than the interval; nothing without the focus.
    void consoleLinesSpoken()
    {
        QWidget window;
        auto *console = new QLineEdit(&window);
        auto *elsewhere = new QLineEdit(&window);
        auto *announcer = new Announcer(&window);
        auto *speaker = new ConsoleSpeaker(console, announcer);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy told(announcer, &Announcer::announced);

        elsewhere->setFocus();
        // Heard while the focus is elsewhere, so it must never be spoken. The first announcement
        // below is compared as a whole and would contain this line if it had been stored for
        // later.
        speaker->heard("sem foco\n");
        console->setFocus();
        // The pieces break in the middle of a word, as data from a serial port can. "Firm" has to
        // wait for "ware 1.0 pronto" and be told as one line; the carriage return and the blank
        // line at the end are dropped.
        speaker->heard("VELMORA 1 - Controladora\r\nFirm");  // a line in two pieces
        speaker->heard("ware 1.0 pronto\n\n");
        QVERIFY(told.wait());
        QCOMPARE(told.last().at(0).toString(),
                 QString("VELMORA 1 - Controladora\nFirmware 1.0 pronto"));

        for (int i = 1; i <= 50; ++i)
            speaker->heard(QString("linha %1\n").arg(i));
        QVERIFY(told.wait(3 * ConsoleSpeaker::kIntervalMs));
        // Two in all: fifty lines arriving together made one announcement and not fifty. The wait
        // before it covers three intervals because the speaker holds new lines back until the
        // interval since the last announcement is over.
        QCOMPARE(told.size(), 2);
        QCOMPARE(told.last().at(0).toString(), QString("50 linhas novas; a última: linha 50"));
    }

#ifdef TARVEK_FAKE_BOARD
    // Both ways of connecting open the port in one place, each in its own order. The only port
    // shows "Lendo dados ..." before it is opened and keeps it when the open fails, for the
    // watchdog to end. A port picked in the chooser shows it only once open, and a failure
    // leaves the link idle; the chooser stays shown, enabled and active until the outcome is
    // told, and an "OK" given again meanwhile does nothing.
    void bothWaysOpenThePortInTheirOrder_data()
    {
        QTest::addColumn<bool>("chooser");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("state");
        using Link = TfrmPrincipal::LinkState;
        // The steps are the log the test expects, in order, and the state is what the link must be
        // in at the end. For the only port "reading" comes first whatever the outcome. A chosen
        // port reaches it only after "opened", and its failing row has no such step.
        QTest::newRow("only port, opens")
            << false << true << QStringList{"reading", "opened"} << int(Link::Reading);
        QTest::newRow("only port, fails")
            << false << false << QStringList{"reading", "box"} << int(Link::OpenFailed);
        QTest::newRow("chosen port, opens")
            << true << true
            << QStringList{"chooser", "opened in the chooser", "reading in the chooser",
                           "chooser closed"}
            << int(Link::Reading);
        QTest::newRow("chosen port, fails")
            << true << false << QStringList{"chooser", "box in the chooser", "chooser closed"}
            << int(Link::Idle);
    }
    void bothWaysOpenThePortInTheirOrder()
    {
        QFETCH(bool, chooser);
        QFETCH(bool, opens);
        QFETCH(QStringList, steps);
        QFETCH(int, state);
        TfrmPrincipal &w = *frmPrincipal;
        QTemporaryDir scratch;
        // Kept in the class and not in this function because the window may still have the port
        // open when the function returns. cleanup destroys the windows first and then the board.
        board = std::make_unique<FakeBoard>();
        QVERIFY2(board->isValid(), qPrintable(board->errorString()));
        // Keeps the board from answering, so that the link is still in the Reading state when it
        // is compared at the end.
        board->setSilent(true);
        // For the failing rows the device is a name in a new temporary folder in which nothing was
        // created, so opening it fails in the same way as with an unplugged cable.
        const QString device = opens ? board->devicePath() : scratch.filePath("gone-tty");
        // The number of ports decides which way is taken: one is opened directly, while two bring
        // up the chooser. The second name is never opened and is there only to make two.
        const QStringList ports =
            chooser ? QStringList{device, scratch.filePath("other-tty")} : QStringList{device};
        // Captures the list by value, because the function handed over stays in use until cleanup
        // replaces it, after this function's own variables are gone.
        SetPortListerForTests([ports] { return ports; });

        QStringList seen;
        const auto where = [] {
            // The chooser as the user left it: shown, usable, and the window with the focus.
            return Form1->isVisible() && Form1->isEnabled() && Form1->isActiveWindow()
                ? QString(" in the chooser")
                : QString();
        };
        // "OK" again while the outcome is being told.
        const auto okAgain = [chooser] {
            if (chooser)
                Form1->Button1->click();
        };
        // Watches the "Lendo dados ..." label and logs the moment it is shown. Returning false
        // lets the event go on to the label. The object also serves as context for the connections
        // below, which end with it; the windows they are made on live longer than this function.
        struct Shown : QObject {
            std::function<void()> seen;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Show)
                    seen();
                return false;
            }
        } shown;
        shown.seen = [&] { seen << "reading" + where(); };
        w.Label12->installEventFilter(&shown);
        // Logs where the user was when the port opened and at once presses "OK" a second time. If
        // the chooser accepted it, the port would be opened again and the log would have a second
        // "opened".
        connect(w.LazSerial1, &TLazSerial::Opened, &shown, [&] {
            seen << "opened" + where();
            okAgain();
        });
        connect(Form1, &QDialog::finished, &shown, [&] { seen << "chooser closed"; });
        QStringList told;  // to a screen reader
        connect(w.announcer(), &Announcer::announced, &shown,
                [&](const QString &text) { told << text; });

        ModalAnswerer answers;
        if (chooser) {
            // Handlers are queued in the order in which the windows come up: first the chooser,
            // then the failure box in rows that fail. Pressing "OK" here may bring up that box
            // before click() returns, and the next handler answers it.
            answers.handleNext([&](QWidget *modal) {
                QCOMPARE(modal, static_cast<QWidget *>(Form1));
                seen << "chooser";
                Form1->portas->setCurrentIndex(0);
                Form1->Button1->click();
            });
        }
        QString boxText;
        if (!opens) {
            answers.handleNext([&](QWidget *modal) {
                auto *box = qobject_cast<QMessageBox *>(modal);
                QVERIFY(box);
                seen << "box"
                        + (Form1->isVisible() && Form1->isEnabled() ? QString(" in the chooser")
                                                                    : QString());
                boxText = box->text();
                // Presses the chooser's "OK" while the failure box is still up. A second attempt
                // to open would bring another box, which nobody expects, and the unexpected list
                // would no longer be empty.
                okAgain();
                box->button(QMessageBox::Ok)->click();
            });
        }
        w.Button1->click();
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(answers.unexpected, QStringList());
        // Compares the full order. For a chosen port that opens, for instance, the log must read
        // chooser, opened in the chooser, reading in the chooser, chooser closed: the chooser
        // stays usable until the outcome is known.
        QCOMPARE(seen, steps);
        // Once: a second "OK" opened nothing more.
        QCOMPARE(told,
                 steps.filter("reading").isEmpty() ? QStringList()
                                                   : QStringList{"Lendo dados da placa"});
        QCOMPARE(int(w.linkState()), state);
        // The label shows in both the Reading and the OpenFailed state, and Button1 is enabled
        // only in Idle. After the only port failed, the user therefore cannot connect again until
        // the link has gone back to Idle.
        QCOMPARE(w.Label12->isVisible(), state != int(TfrmPrincipal::LinkState::Idle));
        QCOMPARE(w.Button1->isEnabled(), state == int(TfrmPrincipal::LinkState::Idle));
        QCOMPARE(w.LazSerial1->Active(), opens);
        QCOMPARE(w.LazSerial1->Device, device);
        QVERIFY(Form1->isHidden());
        if (!opens)
            QCOMPARE(boxText,
                     QString::fromUtf8("Erro: Porta Serial não acessível!\n%1 não existe "
                                       "mais. Verifique se o cabo está conectado.")
                         .arg(device));
    }
#endif

    void webLinkOpensBothPagesInOrder()
    {
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler("http", &recorder, "open");
        // The click is handled before mouseClick returns, so the handler can be unset right after
        // it and the recorder already holds both addresses.
        QTest::mouseClick(frmPrincipal->Label8, Qt::LeftButton);
        QDesktopServices::unsetUrlHandler("http");
        QCOMPARE(recorder.opened, (QList<QUrl>{QUrl(DesignerPage), QUrl(MakerPage)}));
        // The caption must be the host of the maker's page in capitals, so that the link shown and
        // the page opened cannot come to differ when one of them is changed.
        QCOMPARE(frmPrincipal->Label8->text(), QUrl(MakerPage).host().toUpper());
    }
};

// QTEST_MAIN creates the application object that widgets need, which the guiless variant would
// not. The include below it is required because UrlRecorder and MainWindowTest are declared in a
// .cpp file, and the code moc generates for them has to be compiled with it.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
