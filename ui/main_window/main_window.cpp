#include "ui/main_window/main_window.h"

#include "board/link.h"
#include "serial/lazserial.h"
#include "serial/port_address.h"
#include "serial/port_enumeration.h"
#include "board/board_log.h"
#include "board/settings_values.h"
#include "settings/board_backups.h"
#include "ui/main_window/accessible/announcer.h"
#include "ui/main_window/config_controls.h"
#include "ui/main_window/console/console_speaker.h"
#include "ui/main_window/main_window_controls.h"
#include "ui/main_window/accessible/stepped_field_accessible.h"
#include "ui/main_window/config_file.h"
#include "ui/about/about_window.h"
#include "ui/message_boxes.h"
#include "ui/network_port/network_port_dialog.h"
#include "ui/port_chooser/port_chooser.h"
#include "ui/shared_qt_settings.h"
#include "ui/user_store.h"
#include "ui/window_placement.h"
#include "serial/port_address.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLayout>
#include <QMenuBar>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWindow>

TfrmPrincipal *frmPrincipal = nullptr;

Ui::TfrmPrincipal &MainWindowControls()
{
    return *frmPrincipal;
}

QFileDialog *MainWindowOpenDialog()
{
    return frmPrincipal->openDialog();
}

QFileDialog *MainWindowSaveDialog()
{
    return frmPrincipal->saveDialog();
}

namespace {

// The layout gives a group box's children relative to its inside (within the frame, below
// the caption); where that inside begins depends on the style and the caption's font.
void placeInside(QGroupBox *box)
{
    box->ensurePolished();
    const QPoint origin = box->contentsRect().topLeft();
    for (QWidget *child : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        child->move(child->pos() + origin);
}

// The faces and colours the layout was drawn with, set as each control's font and palette: the
// others take the application's face (12 px) and the desktop's colours. A palette sets only the
// colour it names, so the rest of the desktop's palette still reaches these controls.
void setLook(TfrmPrincipal &w)
{
    struct Face {
        QWidget *control;
        int pixels;
        bool bold, italic, underline;
    };
    const Face faces[] = {
        {w.Label1, 17, true, false, false},
        {w.GroupBox3, 13, false, false, false},  // and its children, unless set below
        {w.Label2, 12, false, false, false},
        {w.Label3, 12, false, false, false},
        {w.Label10, 9, false, false, false},
        {w.Button3, 11, true, false, false},
        {w.Label8, 13, true, false, true},
        {w.Label12, 13, true, true, false},
    };
    for (const Face &face : faces) {
        QFont font = QApplication::font();
        font.setPixelSize(face.pixels);
        font.setBold(face.bold);
        font.setItalic(face.italic);
        font.setUnderline(face.underline);
        face.control->setFont(font);
    }
    const auto paint = [](QWidget *control, QPalette::ColorRole role, QRgb colour) {
        QPalette palette = control->palette();
        palette.setColor(role, QColor(colour));
        control->setPalette(palette);
    };
    paint(w.Label8, QPalette::WindowText, 0xFF2100);   // the web link
    paint(w.Label12, QPalette::WindowText, 0xFF0000);  // "Lendo dados ..."
    // The console: green on black in a fixed-pitch face, whatever the desktop's colours.
    QFont console(QStringLiteral("Courier"));
    console.setPixelSize(13);
    w.Memo1->setFont(console);
    paint(w.Memo1, QPalette::Base, 0x000000);
    paint(w.Memo1, QPalette::Text, 0x00FF0E);
}

// The floppy disk is black ink on the window's background: on a dark background it is drawn
// in the palette's text colour instead, its transparent parts kept.
void fitFloppyToPalette(QLabel *picture, const QPalette &palette)
{
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    if (!dark && !picture->property("inked").toBool())
        return;  // as the layout has it
    picture->setProperty("inked", dark);
    QImage floppy(QStringLiteral(":/pictures/floppy_disk.png"));
    if (dark) {
        floppy = floppy.convertToFormat(QImage::Format_ARGB32);
        const QRgb ink = palette.color(QPalette::WindowText).rgb();
        for (int y = 0; y < floppy.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(floppy.scanLine(y));
            for (int x = 0; x < floppy.width(); ++x)
                row[x] = (ink & RGB_MASK) | (row[x] & ~RGB_MASK);
        }
    }
    picture->setPixmap(QPixmap::fromImage(floppy));
}

// Where the file dialogs first open. A program started from Windows' Start menu runs in its
// install folder, which means nothing to the user and goes when it is uninstalled: there they
// open in the user's Documents. Elsewhere in the folder the program was started in.
QString fileDialogFolder()
{
#ifdef Q_OS_WIN
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
#else
    return QString();
#endif
}

// What the user is asked when the adapter lost earlier is listed again, as `port`.
QString adapterBack(const AdapterIdentity &adapter, const QString &port)
{
    return QStringLiteral("O mesmo adaptador USB da placa está de volta (número de série %1), "
                          "em %2.\nConectar de novo? Ao conectar, a placa é reiniciada.")
        .arg(adapter.serialNumber, port);
}

}  // namespace

TfrmPrincipal::TfrmPrincipal(QWidget *parent)
    : QMainWindow(parent),
      LazSerial1(nullptr),
      Timer1(nullptr),
      ReplugWatch(nullptr),
      OpenDialog1(nullptr),
      SaveDialog1(nullptr)
{
    frmPrincipal = this;
    SetMessageBoxOwner(this);
    setupUi(this);
    setLook(*this);
    fitFloppyToPalette(Image2, palette());
    m_announcer = new Announcer(this);
    m_consoleSpeaker = new ConsoleSpeaker(Memo1, m_announcer);
    LastLineItem = new QAction(QStringLiteral("Ouvir a Última &Linha da Placa"), this);
    LastLineItem->setObjectName(QStringLiteral("LastLineItem"));
    LastLineItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    MenuItem2->addAction(LastLineItem);

    LazSerial1 = new TLazSerial(this);
    // What the wake does is shown in the console, between the board's lines.
    m_wake = new board::Wake(
        *LazSerial1, [this] { return m_linkState != LinkState::Reading || m_readBack.complete(); },
        [this](const QString &text) {
            appendToConsole((QStringLiteral("\n[") + text + QStringLiteral("]\n")).toUtf8());
        });
    m_wake->setParent(LazSerial1);  // goes with the port it wakes
    LazSerial1->setObjectName(QStringLiteral("LazSerial1"));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(board::kWatchdogTickMs);
    m_verifyDeadline = new QTimer(this);
    m_verifyDeadline->setSingleShot(true);
    ReplugWatch = new QTimer(this);
    ReplugWatch->setObjectName(QStringLiteral("ReplugWatch"));
    ReplugWatch->setInterval(kReplugWatchMs);

    ensurePolished();
    for (QGroupBox *box : {GroupBox1, GroupBox2, GroupBox3, GroupBox4})
        placeInside(box);
    // Controls marked auto-size take the size their text needs in their font.
    for (QWidget *child : findChildren<QWidget *>()) {
        if (child->property("autoSize").toBool())
            child->adjustSize();
    }
    // The caption under the password says what it must be: a screen reader reads it with it.
    senha->setAccessibleDescription(Label13->text());
    // Each bound edit is a stepped field from here on, also to what a screen reader was told.
    using Bound = std::pair<UpDown *, QLineEdit *>;
    for (auto [stepper, edit] : {Bound{UpDown1, edtBeaconIntervalo}, Bound{UpDown2, edtTempoMaxTX},
                                 Bound{UpDown4, edtCooler}}) {
        stepper->setBuddy(edit);
        ForgetAccessibleForm(edit);
    }
    // The lists scroll within their visible count (AccessKeyStyle says so).
    for (QComboBox *list : {beep, cmbCOSRX, cmbCOSLINK}) {
        QAbstractItemView *items = list->view();
        items->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Opened, the list is named by its caption too ("List with 21 items." said nothing).
        items->setAccessibleName(list->accessibleName());
        // Such a list opens only as wide as it is closed; no item may be cut.
        items->setMinimumWidth(items->sizeHintForColumn(0) + 2 * items->frameWidth()
                               + items->verticalScrollBar()->sizeHint().width());
    }

    // The controls' area (the central widget's fixed size in the .ui) scrolls inside the window
    // on a screen too small for it (as when Qt scales twice on 1366 x 768); elsewhere the client
    // area below the menu bar is exactly its extent, with no scroll bar and no frame of its own.
    m_clientArea = new QScrollArea;
    m_clientArea->setObjectName(QStringLiteral("clientArea"));
    m_clientArea->setFrameShape(QFrame::NoFrame);
    m_clientArea->setFocusPolicy(Qt::NoFocus);  // the keyboard order is the controls' own
    m_clientArea->setWidget(takeCentralWidget());
    setCentralWidget(m_clientArea);
    fitToScreen();
    // Fixed frame, and no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);

    // Where the focus goes back to after the about box, which the menu opens: the menu bar
    // holds the focus while it is used, and is no place to go on from.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && isAncestorOf(now) && !qobject_cast<QMenuBar *>(now))
            m_lastControl = now;
        // The control with the focus is always in sight, also where the area scrolls.
        if (now && centralwidget->isAncestorOf(now))
            m_clientArea->ensureWidgetVisible(now, kFocusMargin, kFocusMargin);
    });
    // F10 reaches the menu bar as Alt does: its first menu highlighted, Left and Right moving
    // between the menus, Return or Down opening one, Escape going back to the control that had
    // the focus. Qt keeps that way of using the bar to itself: it is given Alt's own press.
    connect(new QShortcut(QKeySequence(Qt::Key_F10), this), &QShortcut::activated, this, [this] {
        QWidget *from = QApplication::focusWidget();
        if (!from || MainMenu1->hasFocus())
            return;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
        QApplication::sendEvent(from, &press);
        QApplication::sendEvent(from, &release);
    });
    setAcceptDrops(true);
    connectHandlers();
    RunGuarded([this] { FormCreate(this); });
}

TfrmPrincipal::~TfrmPrincipal()
{
    // The port closes while every control its status handler touches still exists.
    delete LazSerial1;
    LazSerial1 = nullptr;
    if (frmPrincipal == this)
        frmPrincipal = nullptr;
}

// The window's event table: every event the system handles, and its handler.
void TfrmPrincipal::connectHandlers()
{
    const auto on = [this](auto *source, auto signal, void (TfrmPrincipal::*handler)(QObject *)) {
        connect(source, signal, this,
                [this, source, handler] { RunGuarded([&] { (this->*handler)(source); }); });
    };
    on(Button1, &QPushButton::clicked, &TfrmPrincipal::Button1Click);
    on(Button2, &QPushButton::clicked, &TfrmPrincipal::Button2Click);
    on(Button3, &QPushButton::clicked, &TfrmPrincipal::Button3Click);
    on(MenuItem3, &QAction::triggered, &TfrmPrincipal::MenuItem3Click);
    on(Timer1, &QTimer::timeout, &TfrmPrincipal::Timer1Timer);
    on(LazSerial1, &TLazSerial::OnRxData, &TfrmPrincipal::LazSerial1RxData);
    on(LazSerial1, &TLazSerial::DeviceLost, &TfrmPrincipal::LazSerial1DeviceLost);
    on(LazSerial1, &TLazSerial::Opened, &TfrmPrincipal::LazSerial1Opened);
    on(ReplugWatch, &QTimer::timeout, &TfrmPrincipal::ReplugWatchTimer);
    connect(LazSerial1, &TLazSerial::OnStatus, this,
            [this](QObject *sender, THookSerialReason reason, const QString &value) {
                RunGuarded([&] { LazSerial1Status(sender, reason, value); });
            });
    on(MenuItem6, &QAction::triggered, &TfrmPrincipal::MenuItem6Click);
    on(Image1, &ClickableLabel::clicked, &TfrmPrincipal::Image1Click);
    on(MenuItem5, &QAction::triggered, &TfrmPrincipal::MenuItem5Click);
    on(Image2, &ClickableLabel::clicked, &TfrmPrincipal::Image2Click);
    on(MenuItem1, &QAction::triggered, &TfrmPrincipal::MenuItem1Click);
    on(MenuItem7, &QAction::triggered, &TfrmPrincipal::MenuItem7Click);
    connect(LazSerial1, &TLazSerial::OpenFailed, this,
            [this](QObject *sender, const QString &cause) {
                RunGuarded([&] { LazSerial1OpenFailed(sender, cause); });
            });
    connect(LazSerial1, &TLazSerial::Notice, this, [this](QObject *sender, const QString &text) {
        RunGuarded([&] { LazSerial1Notice(sender, text); });
    });
    on(Label8, &ClickableLabel::clicked, &TfrmPrincipal::Label8Click);
    on(LastLineItem, &QAction::triggered, &TfrmPrincipal::LastLineItemClick);
    on(MenuItem10, &QAction::triggered, &TfrmPrincipal::MenuItem10Click);
    on(MenuItem8, &QAction::triggered, &TfrmPrincipal::MenuItem8Click);
    on(MenuItem9, &QAction::triggered, &TfrmPrincipal::MenuItem9Click);
    on(MenuItem11, &QAction::triggered, &TfrmPrincipal::MenuItem11Click);
    on(MenuItem12, &QAction::triggered, &TfrmPrincipal::MenuItem12Click);
    on(MenuItem13, &QMenu::aboutToShow, &TfrmPrincipal::MenuItem13Show);
    // The desktop's keys for opening, saving and quitting; the menu's captions stay as they are.
    on(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this), &QShortcut::activated,
       &TfrmPrincipal::MenuItem6Click);
    on(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this), &QShortcut::activated,
       &TfrmPrincipal::MenuItem5Click);
    on(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated,
       &TfrmPrincipal::QuitKeyPressed);
    connect(m_verifyDeadline, &QTimer::timeout, this, [this] {
        RunGuarded([this] {
            endVerify();
            ShowMessage(board::noAnswer(LazSerial1->Device));
        });
    });
}

// The two file dialogs are built when first used, each on its own, not with the window: each
// takes longer to build than all the rest of the window (it lists a folder and reads the types
// of its files), and nothing shown at start needs them.
QFileDialog *TfrmPrincipal::openDialog()
{
    if (OpenDialog1)
        return OpenDialog1;
    OpenDialog1 = new QFileDialog(
        this, QStringLiteral("Selecione um arquivo de configuração existente"), fileDialogFolder());
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::AnyFile);  // a typed name need not exist
    OpenDialog1->setNameFilter(QStringLiteral("Arquivos de Configs (*.bk)"));
    OpenDialog1->setViewMode(QFileDialog::Detail);
    OpenDialog1->selectFile(QStringLiteral("Controladora de Repetidora"));
    return OpenDialog1;
}

QFileDialog *TfrmPrincipal::saveDialog()
{
    if (SaveDialog1)
        return SaveDialog1;
    SaveDialog1 =
        new QFileDialog(this, QStringLiteral("Salvar arquivo de configuração"), fileDialogFolder());
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);  // asks before replacing a file
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
    SaveDialog1->setNameFilter(QStringLiteral("Arquivo de Config (*.bk)"));
    SaveDialog1->setDefaultSuffix(QStringLiteral("bk"));
    SaveDialog1->setViewMode(QFileDialog::Detail);
    return SaveDialog1;
}

// The window's size: the controls' whole extent below the menu bar where the screen has room
// for it with the frame, else the room there is, the controls' area scrolling inside.
void TfrmPrincipal::fitToScreen()
{
    const QSize whole = centralwidget->size() + QSize(0, MainMenu1->sizeHint().height());
    QSize size = whole;
    if (const QScreen *where = screen())
        size = whole.boundedTo(where->availableGeometry().size().shrunkBy(frameOf(this)));
    setFixedSize(size);
}

void TfrmPrincipal::FormCreate(QObject *)
{
    move(100, 30);
    keepOnScreen(this);  // only where the screen is too small to show it all there
    Memo1->clear();
}

void TfrmPrincipal::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        fitFloppyToPalette(Image2, palette());
}

void TfrmPrincipal::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Once shown, the window's real frame is known: check the size and placement again with it.
    QTimer::singleShot(0, this,
                       [this] { keepOnScreenOnceFramed(this, [this] { fitToScreen(); }); });
    // Moved to another screen, the window fits that one. Queued: Qt tells of the new screen
    // from inside the move, before the window has its new place and size; resized and moved
    // from there, it would be sized for its old place and counted on the screen it left.
    if (QWindow *handle = windowHandle())
        connect(handle, &QWindow::screenChanged, this, &TfrmPrincipal::screenChanged,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
}

void TfrmPrincipal::screenChanged()
{
    fitToScreen();
    keepOnScreen(this);
}

void TfrmPrincipal::MenuItem6Click(QObject *)
{
    LoadConfigFile();
}

void TfrmPrincipal::Image1Click(QObject *)
{
    LoadConfigFile();
}

void TfrmPrincipal::MenuItem5Click(QObject *)
{
    SaveConfigFile();
}

void TfrmPrincipal::Image2Click(QObject *)
{
    SaveConfigFile();
}

void TfrmPrincipal::MenuItem1Click(QObject *)
{
    const QPointer<QWidget> back = m_lastControl;
    frmSobre->exec();
    if (back && back->isEnabled() && back->isVisible())
        back->setFocus(Qt::OtherFocusReason);
}

void TfrmPrincipal::LastLineItemClick(QObject *)
{
    const QString line = m_consoleSpeaker->lastLine();
    m_announcer->announce(line.isEmpty() ? QString::fromUtf8(kNoLineYet)
                                         : QStringLiteral("Última linha da placa: ") + line);
}

void TfrmPrincipal::Label8Click(QObject *)
{
    // Neither outcome is looked at: with no browser the tool just carries on.
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(DesignerPage)));
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(MakerPage)));
}

void TfrmPrincipal::Button1Click(QObject *)
{
    Form1->portas->clear();
    const QList<SerialPortRecord> found = ListSerialPorts();
    const QString ports = JoinPortNames(PortNames(found)).trimmed();
    if (ports.contains(QLatin1Char(',')))
        Form1->portas->addItems(ports.split(QLatin1Char(',')));
    else if (!ports.isEmpty())
        Form1->portas->addItem(ports);
    // Pointing at an item tells which adapter it is.
    for (int i = 0; i < Form1->portas->count(); ++i) {
        if (const SerialPortRecord *port = PortForItem(found, Form1->portas->itemText(i)))
            Form1->portas->setItemData(i, PortToolTip(*port), Qt::ToolTipRole);
    }

    if (Form1->portas->count() == 0) {
        ShowMessage(QStringLiteral(
            "Não foi detectada comunicação com a placa controladora.\nCheque as conexões, veja se "
            "a placa está ligada e se os drivers estão devidamente instalados!"));
        return;
    }
    if (Form1->portas->count() > 1) {
        // The port used last is offered first, once one has been.
        const QString last = LastPort();
        Form1->portas->setCurrentIndex(last.isEmpty() ? -1 : Form1->portas->findText(last));
        // The chosen port opens while the chooser is still shown; it closes after.
        const QMetaObject::Connection chosen =
            connect(Form1, &TForm1::portChosen, this,
                    [this](const QString &device) { openBoardPort(device, PortWay::Chosen); });
        const auto done = qScopeGuard([chosen] { disconnect(chosen); });
        Form1->exec();
        return;
    }

    openBoardPort(Form1->portas->itemText(0), PortWay::Only);
}

// The one place where the board's port is opened. The two ways differ in when the reading
// indicators go up. With the only port (or a network address), before the port is opened, and
// they stay up if it fails, so that the watchdog ends the attempt with its own message. With a
// port picked in the chooser, only once it is open: a failure leaves the link as it was.
void TfrmPrincipal::openBoardPort(const QString &device, PortWay way)
{
    const bool readingFirst = way == PortWay::Only;
    if (readingFirst)
        showReading();
    LazSerial1->Device = device;
    if (!parsePortAddress(device).isNetwork()) {  // a local port raises both, as ever
        LazSerial1->raiseDtr = true;
        LazSerial1->raiseRts = true;
    }
    m_notSent.clear();    // what an earlier connection lost was told with it, or is forgotten
    ReplugWatch->stop();  // the user connects: no adapter is awaited any more
    const board::Result opened = board::openLink(*LazSerial1);
    m_adapter = AdapterIdentity();
    if (opened.ok() && !parsePortAddress(device).isNetwork()) {
        RememberLastPort(device);
        m_adapter = IdentifyAdapter(device, ListSerialPorts());
    }
    if (opened.ok()) {
        if (readingFirst)
            showLinkState(LinkState::Reading);  // the status handler gave "1. Conectar" back
        else
            showReading();
    } else {
        if (readingFirst)
            showLinkState(LinkState::OpenFailed);
        ShowMessage(board::messageFor(opened, board::Sending::Configuration, QString()));
    }
}

void TfrmPrincipal::MenuItem7Click(QObject *)
{
    // As "1. Conectar": only while no link stands or is being made.
    if (!Button1->isEnabled() || LazSerial1->Active()) {
        ShowMessage(QStringLiteral("Já há uma conexão com a placa aberta ou sendo feita "
                                   "(porta %1).\nUse \"Desconectar\" antes de conectar pela "
                                   "rede.")
                        .arg(LazSerial1->Device));
        return;
    }
    NetworkPortDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString address = dialog.address();
    const NetworkPortDialog::Choices choices = dialog.choices();
    NetworkPortDialog::rememberAddress(address, choices);
    m_wakeOn = !choices.leaveBoardAlone;
    LazSerial1->raiseDtr = !choices.dtrLow;
    LazSerial1->raiseRts = !choices.rtsLow;
    // The connection is made from the event loop: the window stays as while reading, and
    // Opened or LazSerial1OpenFailed follows.
    openBoardPort(address, PortWay::Only);
}

// A network port's connection could not be made: as a port that does not open.
void TfrmPrincipal::LazSerial1OpenFailed(QObject *, const QString &Cause)
{
    if (watching())
        showLinkState(LinkState::OpenFailed);
    ShowMessage(board::openFailed(Cause) + board::notSent(std::exchange(m_notSent, {})));
}

void TfrmPrincipal::showReading()
{
    showLinkState(LinkState::Reading);
    // "Lendo dados ..." is only seen: a screen reader is told too.
    m_announcer->announce(QStringLiteral("Lendo dados da placa"));
}

void TfrmPrincipal::MenuItem10Click(QObject *)
{
    endVerify();
    m_wake->stop();
    ReadTicks = 0;
    LazSerial1->ClosePort();
    showLinkState(LinkState::Idle);
    m_announcer->announce(QStringLiteral("Desconectado"));
}

void TfrmPrincipal::MenuItem8Click(QObject *)
{
    const QString folder = BoardBackupFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        ShowMessage(QStringLiteral("Ainda não há cópias das configurações da placa.\nCada "
                                   "gravação guarda antes as configurações que a placa tinha, "
                                   "em:\n%1")
                        .arg(QDir::toNativeSeparators(folder)));
        return;
    }
    // A dialog of its own: "Carregar de Arquivo" keeps offering the name last chosen in its own.
    QString chosen;
    WithoutSharedQtSettingsLeft([this, &folder, &chosen] {
        QFileDialog dialog(this, QStringLiteral("Selecione uma cópia das configurações da placa"),
                           folder);
        dialog.setObjectName(QStringLiteral("BackupDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilter(QStringLiteral("Arquivos de Configs (*.bk)"));
        dialog.setViewMode(QFileDialog::Detail);
        if (dialog.exec() == QDialog::Accepted)
            chosen = dialog.selectedFiles().value(0);
    });
    LoadConfigFileNamed(chosen);
}

void TfrmPrincipal::MenuItem9Click(QObject *)
{
    if (m_linkState != LinkState::Linked || !LazSerial1->Active()) {
        ShowMessage(QStringLiteral("Conecte-se com a placa primeiro!"));
        return;
    }
    if (m_lastWritten.isEmpty()) {
        ShowMessage(QStringLiteral("Nada foi gravado na placa nesta conexão.\nUse \"6. Gravar "
                                   "Novas Configs Na Placa\" primeiro: a conferência compara a "
                                   "placa com o que foi gravado."));
        return;
    }
    if (m_verifyLine)
        return;  // one already runs; its box comes
    if (!AskToGoOn(QStringLiteral("A conferência reinicia a repetidora: ela fica fora do ar por "
                                  "alguns segundos, enquanto a placa se anuncia de novo.\n"
                                  "Conferir agora?")))
        return;
    m_verifyLine.emplace();
    m_verifyDeadline->start((board::kReadBackTicks + 1) * Timer1->interval());
    sendToBoard(board::kResetCommand, board::Sending::Reset);
}

void TfrmPrincipal::MenuItem11Click(QObject *)
{
    QString fileName;
    WithoutSharedQtSettingsLeft([this, &fileName] {
        QFileDialog dialog(this, QStringLiteral("Salvar console em arquivo"), fileDialogFolder());
        dialog.setObjectName(QStringLiteral("ConsoleDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(QStringLiteral("Texto (*.txt)"));
        dialog.setDefaultSuffix(QStringLiteral("txt"));
        dialog.setViewMode(QFileDialog::Detail);
        if (dialog.exec() == QDialog::Accepted)
            fileName = dialog.selectedFiles().value(0);
    });
    if (fileName.isEmpty())
        return;
    QByteArray text;
    for (const TimedLines::Line &line : m_consoleLines.lines())
        text += board::loggedLineBytes(line.msSinceEpoch, line.text);
    WriteConfigFile(fileName, text);
    ShowMessage(QStringLiteral("Console salvo em arquivo!\n") + QDir::toNativeSeparators(fileName));
}

void TfrmPrincipal::MenuItem13Show(QObject *)
{
    MenuItem13->clear();
    int shown = 0;
    for (const QString &fileName : RecentFiles()) {
        if (!IsConfigFile(fileName))
            continue;  // gone since: not offered
        ++shown;
        QAction *item = MenuItem13->addAction(QStringLiteral("&%1 %2").arg(shown).arg(
            QDir::toNativeSeparators(fileName).replace(QLatin1Char('&'), QStringLiteral("&&"))));
        connect(item, &QAction::triggered, this,
                [fileName] { RunGuarded([&] { LoadConfigFileNamed(fileName); }); });
    }
    if (shown == 0)
        MenuItem13->addAction(QStringLiteral("(nenhum arquivo usado ainda)"))->setEnabled(false);
}

void TfrmPrincipal::QuitKeyPressed(QObject *)
{
    close();
}

void TfrmPrincipal::dragEnterEvent(QDragEnterEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.first().isLocalFile())
        event->acceptProposedAction();
}

void TfrmPrincipal::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return;
    event->acceptProposedAction();
    const QString fileName = urls.first().toLocalFile();
    // Told once the drop has ended: no box opens inside the desktop's drag.
    QMetaObject::invokeMethod(
        this,
        [fileName] {
            RunGuarded([&] {
                if (!fileName.endsWith(QStringLiteral(".bk"), Qt::CaseInsensitive)) {
                    ShowMessage(QStringLiteral("Só um arquivo de configuração (.bk) pode ser "
                                               "carregado aqui:\n%1")
                                    .arg(QDir::toNativeSeparators(fileName)));
                    return;
                }
                LoadConfigFileNamed(fileName);
            });
        },
        Qt::QueuedConnection);
}

void TfrmPrincipal::MenuItem12Click(QObject *)
{
    Memo1->clear();
    m_consoleLines.clear();
}

void TfrmPrincipal::endVerify()
{
    m_verifyLine.reset();
    m_verifyDeadline->stop();
}

// The board's line after the reset is complete: compared with what was written, and told.
void TfrmPrincipal::verifyArrived()
{
    if (!m_verifyLine || !m_verifyLine->complete())
        return;
    const std::string &line = m_verifyLine->line();
    const QByteArray back =
        QByteArray(line.data(), qsizetype(line.size())).left(configstring::kLength);
    endVerify();
    m_boardConfig = back;
    if (back == m_lastWritten) {
        ShowMessage(QStringLiteral("Gravação conferida: a placa voltou com as configurações "
                                   "gravadas."));
        return;
    }
    QStringList differences;
    try {
        differences = board::settingDifferences(configstring::parse(m_lastWritten.toStdString()),
                                                configstring::parse(back.toStdString()));
    } catch (const configstring::ConversionError &) {
        // A line that does not load: shown as it came.
    }
    if (differences.isEmpty())
        differences << QStringLiteral("gravado: ") + board::visibleText(m_lastWritten.toStdString())
                    << QStringLiteral("na placa: ") + board::visibleText(back.toStdString());
    ShowMessage(QStringLiteral("A placa voltou com configurações diferentes das gravadas "
                               "(gravado -> placa):\n")
                + differences.join(QLatin1Char('\n')));
}

// The one place where the link indicators change.
void TfrmPrincipal::showLinkState(LinkState state)
{
    struct Look {
        bool connect, send, reading;  // the watchdog runs while "Lendo dados ..." shows
    };
    Look look{};
    switch (state) {
    case LinkState::Idle:
        look = {true, false, false};
        break;
    case LinkState::Reading:
    case LinkState::OpenFailed:
        look = {false, false, true};
        break;
    case LinkState::Linked:
        look = {false, true, false};
        break;
    case LinkState::CountingDown:
        look = {true, false, true};
        break;
    }
    m_linkState = state;
    Button1->setEnabled(look.connect);
    Button3->setEnabled(look.send);
    Label12->setVisible(look.reading);
    if (!look.reading)
        Timer1->stop();
    else if (!Timer1->isActive())  // a running period is not restarted
        Timer1->start();
}

// The watchdog counts while the board's settings are awaited, also after a failed open.
bool TfrmPrincipal::watching() const
{
    return m_linkState == LinkState::Reading || m_linkState == LinkState::OpenFailed
        || m_linkState == LinkState::CountingDown;
}

// Each successful open starts the read-back afresh: only this connection's third line counts.
void TfrmPrincipal::LazSerial1Opened(QObject *)
{
    ReadTicks = 0;
    m_readBack.restart(board::readBackRule(LazSerial1->Device));
    m_arrived = ArrivalSummary();
    if (m_wakeOn)
        m_wake->start();
}

void TfrmPrincipal::LazSerial1RxData(QObject *)
{
    const QByteArray piece = LazSerial1->ReadPending();
    if (piece.isEmpty())
        return;
    const bool wasComplete = m_readBack.complete();
    m_readBack.feed(std::string_view(piece.constData(), size_t(piece.size())));
    m_arrived.feed(std::string_view(piece.constData(), size_t(piece.size())));
    m_wake->heard();
    if (m_verifyLine && !m_verifyLine->complete()) {
        m_verifyLine->feed(std::string_view(piece.constData(), size_t(piece.size())));
        // Its box opens from an event of its own, never inside this notification.
        if (m_verifyLine->complete())
            QMetaObject::invokeMethod(
                this, [this] { RunGuarded([this] { verifyArrived(); }); }, Qt::QueuedConnection);
    }
    // The settings appear as soon as the board's line is there, not at the next tick; but
    // from an event of their own, so that a failure box never holds back the input. Queued
    // before the console asks to be repainted, so that it comes first.
    if (!wasComplete && m_readBack.complete()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                RunGuarded([this] {
                    if (m_linkState == LinkState::Reading && LazSerial1->Active())
                        takeReadBack();
                });
            },
            Qt::QueuedConnection);
    }
    appendToConsole(piece);
}

void TfrmPrincipal::appendToConsole(const QByteArray &piece)
{
    // The record keeps as much as the console does.
    const console::HistoryBound &bound = Memo1->historyBound();
    m_consoleLines.setBound(bound.bytes, bound.lines);
    m_consoleLines.feed(std::string_view(piece.constData(), size_t(piece.size())),
                        QDateTime::currentMSecsSinceEpoch());
    const std::string shown = Memo1->appendBytes(
        m_consoleText.normalise(std::string_view(piece.constData(), size_t(piece.size()))));
    m_consoleSpeaker->heard(QString::fromUtf8(shown.data(), qsizetype(shown.size())));
}

void TfrmPrincipal::Timer1Timer(QObject *)
{
    // The watchdog waits for the port's open to end, as if the open had kept the thread.
    if (LazSerial1->isOpening())
        return;
    if (watching()) {
        ++ReadTicks;
        if (ReadTicks > board::kReadBackTicks) {
            ReadTicks = 0;
            LazSerial1->ClosePort();
            showLinkState(LinkState::Idle);
            ShowMessage(board::noAnswer(LazSerial1->Device));
        } else if (ReadTicks % kReadingToldEvery == 0 && !m_readBack.complete()) {
            // A silent board is not silence for a screen reader's user; the result ends it.
            m_announcer->announceProgress(
                QStringLiteral("ainda lendo, %1 s").arg(ReadTicks * board::kWatchdogTickMs / 1000));
        }
    }
    if (!LazSerial1->Active()) {
        // "1. Conectar" comes back; the countdown of a failed open goes on.
        showLinkState(watching() ? LinkState::CountingDown : LinkState::Idle);
        return;
    }
    if (m_linkState == LinkState::Reading && m_readBack.complete())
        takeReadBack();
}

void TfrmPrincipal::takeReadBack()
{
    showLinkState(LinkState::Linked);
    ReadTicks = 0;
    const std::string &line = m_readBack.line();
    m_boardConfig = QByteArray(line.data(), qsizetype(line.size())).left(configstring::kLength);
    m_lastWritten.clear();
    ApplyConfigString(QByteArray(line.data(), qsizetype(line.size())));
    m_announcer->announce(QStringLiteral("Configurações lidas da placa. Indicativo %1")
                              .arg(edtIndicativo->text().trimmed()));
}

void TfrmPrincipal::LazSerial1Status(QObject *, THookSerialReason Reason, const QString &)
{
    // Bytes that came or went leave the port as it was: an arrival's two notices (input waits,
    // so much was read) need no look at the port.
    if (Reason == HR_CanRead || Reason == HR_ReadCount || Reason == HR_WriteCount)
        return;
    if (!LazSerial1->Active())
        showLinkState(watching() ? LinkState::CountingDown : LinkState::Idle);
}

// What the port did that is worth a word (a close that threw away output the line did not
// take in its time; a network server's refusals): in the console, as the wake's steps are.
void TfrmPrincipal::LazSerial1Notice(QObject *, const QString &Text)
{
    appendToConsole((QStringLiteral("\n[") + Text + QStringLiteral("]\n")).toUtf8());
}

void TfrmPrincipal::LazSerial1DeviceLost(QObject *)
{
    // The port is already closed: back to idle, so the user can connect again.
    endVerify();
    const bool refused =
        m_linkState == LinkState::Reading && board::closedByServer(LazSerial1->Device, m_arrived);
    ReadTicks = 0;
    showLinkState(LinkState::Idle);
    const QString notSent = board::notSent(std::exchange(m_notSent, {}));
    if (refused) {
        ShowMessage(board::serverRefused(LazSerial1->Device, board::serverWords(m_arrived))
                    + notSent);
        return;
    }
    // The same adapter may come back: watched for from now, offered once the box is closed.
    if (m_adapter.known()) {
        m_adapterLeft = false;
        ReplugWatch->start();
    }
    m_tellingLoss = true;
    const auto told = qScopeGuard([this] { m_tellingLoss = false; });
    ShowMessage(board::linkLost(LazSerial1->Device) + notSent);
}

void TfrmPrincipal::ReplugWatchTimer(QObject *)
{
    if (m_linkState != LinkState::Idle || LazSerial1->Active()) {
        ReplugWatch->stop();
        return;
    }
    const QString back = FindAdapter(m_adapter, ListSerialPorts());
    if (back.isEmpty()) {
        m_adapterLeft = true;
        return;
    }
    // Still listed since the loss (the device failed where it is): it has not come back.
    if (!m_adapterLeft || m_tellingLoss)
        return;
    ReplugWatch->stop();
    if (AskToGoOn(adapterBack(m_adapter, back)))
        openBoardPort(back, PortWay::Only);
}

// The window goes on while the message goes out; its outcome is told when it is known. A lost
// device is reported on its own, once: one event, one box, which names what it kept from going
// out. A failed message is told in one box with the messages that were queued behind it.
void TfrmPrincipal::sendToBoard(const QByteArray &message, board::Sending what)
{
    board::send(*LazSerial1, message, [this, what, message](const board::Result &result) {
        if (result.outcome == board::Outcome::Lost || (!result.ok() && m_failedSend)) {
            m_notSent.push_back(what);
            return;
        }
        if (!result.ok()) {
            // The messages behind it fail in this same turn of the event loop.
            m_failedSend = FailedSend{what, result};
            QMetaObject::invokeMethod(
                this, [this] { RunGuarded([this] { tellFailedSend(); }); }, Qt::QueuedConnection);
            return;
        }
        if (what == board::Sending::Configuration)
            m_lastWritten = message;
        RunGuarded([&] {
            if (what == board::Sending::Configuration)
                ShowMessage(board::configurationSent());
            else if (what == board::Sending::TestBeep)
                m_announcer->announce(QStringLiteral("Beep enviado"));
            else if (what == board::Sending::Reset)
                m_announcer->announce(QStringLiteral("Reset enviado"));
        });
    });
}

void TfrmPrincipal::tellFailedSend()
{
    if (!m_failedSend)
        return;
    const FailedSend failed = *std::exchange(m_failedSend, std::nullopt);
    const std::vector<board::Sending> behind = std::exchange(m_notSent, {});
    // Where a failed write closes the port, connecting again is the way on.
    if (!LazSerial1->Active())
        showLinkState(watching() ? LinkState::CountingDown : LinkState::Idle);
    ShowMessage(board::messageFor(failed.result, failed.what, LazSerial1->Device)
                + board::notSent(behind));
}

void TfrmPrincipal::Button3Click(QObject *)
{
    // The password is checked before the link is looked at.
    if (ShowRefusal(CheckPasswordLength()) || !LazSerial1->Active())
        return;
    const OutgoingConfig config = BuildCheckedConfigString();
    if (!ShowRefusal(config.refusal, config.text) && keepBoardSettings())
        sendToBoard(config.text, board::Sending::Configuration);
}

bool TfrmPrincipal::keepBoardSettings()
{
    try {
        WriteBoardBackup(m_boardConfig);
        return true;
    } catch (const FileError &failure) {
        ShowMessage(QStringLiteral("A configuração não foi enviada: as configurações atuais da "
                                   "placa não puderam ser guardadas antes.\n")
                    + QString::fromStdString(failure.what()));
        return false;
    }
}

void TfrmPrincipal::Button2Click(QObject *)
{
    if (!LazSerial1->Active())
        return;
    sendToBoard(board::testBeepCommand(beep->currentIndex()), board::Sending::TestBeep);
}

void TfrmPrincipal::MenuItem3Click(QObject *)
{
    if (Button1->isEnabled()) {
        ShowMessage(QStringLiteral("Conecte-se com a placa primeiro!"));
        return;
    }
    // Between a failed open and the watchdog's next tick there is no port to write to.
    if (!LazSerial1->Active())
        return;
    sendToBoard(board::kResetCommand, board::Sending::Reset);
}
