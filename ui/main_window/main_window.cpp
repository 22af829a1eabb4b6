#include "ui/main_window/main_window.h"

#include "serial/board_texts.h"
#include "serial/lazserial.h"
#include "serial/port_enumeration.h"
#include "settings/config_controls.h"
#include "settings/config_file.h"
#include "ui/about/about_window.h"
#include "ui/application.h"
#include "ui/port_chooser/port_chooser.h"
#include "ui/window_placement.h"

#include <QAbstractItemView>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGroupBox>
#include <QLayout>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

TfrmPrincipal *frmPrincipal = nullptr;
int ReadTicks = 0;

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

}  // namespace

TfrmPrincipal::TfrmPrincipal(QWidget *parent)
    : QMainWindow(parent),
      LazSerial1(nullptr),
      Timer1(nullptr),
      OpenDialog1(nullptr),
      SaveDialog1(nullptr)
{
    frmPrincipal = this;
    setupUi(this);

    LazSerial1 = new TLazSerial(this);
    LazSerial1->setObjectName(QStringLiteral("LazSerial1"));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);

    OpenDialog1 =
        new QFileDialog(this, QStringLiteral("Selecione um arquivo de configuração existente"));
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::AnyFile);  // a typed name need not exist
    OpenDialog1->setNameFilter(QStringLiteral("Arquivos de Configs (*.bk)"));
    OpenDialog1->setViewMode(QFileDialog::Detail);
    OpenDialog1->selectFile(QStringLiteral("Controladora de Repetidora"));
    SaveDialog1 = new QFileDialog(this, QStringLiteral("Salvar arquivo de configuração"));
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);  // asks before replacing a file
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
    SaveDialog1->setNameFilter(QStringLiteral("Arquivo de Config (*.bk)"));
    SaveDialog1->setDefaultSuffix(QStringLiteral("bk"));
    SaveDialog1->setViewMode(QFileDialog::Detail);

    ensurePolished();
    for (QGroupBox *box : {GroupBox1, GroupBox2, GroupBox3, GroupBox4})
        placeInside(box);
    // Controls marked auto-size take the size their text needs in their font.
    for (QWidget *child : findChildren<QWidget *>()) {
        if (child->property("autoSize").toBool())
            child->adjustSize();
    }
    UpDown1->setBuddy(edtBeaconIntervalo);
    UpDown2->setBuddy(edtTempoMaxTX);
    UpDown4->setBuddy(edtCooler);
    // Fusion opens a non-editable list as a menu holding every item, whatever the visible
    // count; these lists scroll within their count instead, as on other desktops.
    for (QComboBox *list : {beep, cmbCOSRX, cmbCOSLINK}) {
        list->setStyleSheet(QStringLiteral("combobox-popup: 0;"));
        QAbstractItemView *items = list->view();
        items->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Such a list opens only as wide as it is closed; no item may be cut.
        items->setMinimumWidth(items->sizeHintForColumn(0) + 2 * items->frameWidth()
                               + items->verticalScrollBar()->sizeHint().width());
    }

    // Fixed frame: the client area below the menu bar is exactly the controls' extent (the
    // central widget's fixed size in the .ui), and there is no maximise button.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);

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
    connect(LazSerial1, &TLazSerial::Opened, this, &TfrmPrincipal::connectionOpened);
    connect(LazSerial1, &TLazSerial::OnStatus, this,
            [this](QObject *sender, THookSerialReason reason, const QString &value) {
                RunGuarded([&] { LazSerial1Status(sender, reason, value); });
            });
    on(MenuItem6, &QAction::triggered, &TfrmPrincipal::MenuItem6Click);
    on(Image1, &ClickableLabel::clicked, &TfrmPrincipal::Image1Click);
    on(MenuItem5, &QAction::triggered, &TfrmPrincipal::MenuItem5Click);
    on(Image2, &ClickableLabel::clicked, &TfrmPrincipal::Image2Click);
    on(MenuItem1, &QAction::triggered, &TfrmPrincipal::MenuItem1Click);
    on(Label8, &ClickableLabel::clicked, &TfrmPrincipal::Label8Click);
}

void TfrmPrincipal::FormCreate(QObject *)
{
    move(100, 30);
    keepOnScreen(this);  // only where the screen is too small to show it all there
    Memo1->clear();
}

void TfrmPrincipal::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Once shown, the window's real frame is known: check the placement again with it.
    QTimer::singleShot(0, this, [this] { keepOnScreen(this); });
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
    frmSobre->exec();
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
        Form1->portas->setCurrentIndex(-1);
        Form1->exec();
        return;
    }

    // One port: the reading indicators go up before the port is opened, and stay up if it
    // fails, so that the watchdog ends the attempt with its own message.
    showReading();
    LazSerial1->Device = Form1->portas->itemText(0);
    try {
        LazSerial1->OpenPort();
        if (LazSerial1->Active())
            Button1->setEnabled(false);  // the status handler enabled it during the open
    } catch (const std::exception &failure) {
        ShowOpenFailure(failure);
    }
}

void TfrmPrincipal::showReading()
{
    if (!Timer1->isActive())  // a running period is not restarted
        Timer1->start();
    Button1->setEnabled(false);
    Label12->setVisible(true);
}

TfrmPrincipal::LinkState TfrmPrincipal::linkState() const
{
    const bool connectEnabled = Button1->isEnabled(), sendEnabled = Button3->isEnabled();
    const bool readingShown = !Label12->isHidden(), watching = Timer1->isActive();
    const bool open = LazSerial1->Active();
    if (connectEnabled && !sendEnabled && !readingShown && !watching && !open)
        return LinkState::Idle;
    if (!connectEnabled && !sendEnabled && readingShown && watching && open)
        return LinkState::Reading;
    if (!connectEnabled && sendEnabled && !readingShown && !watching && open)
        return LinkState::Linked;
    // "1. Conectar" comes back at the watchdog's first tick while the countdown goes on.
    if (!sendEnabled && readingShown && watching && !open)
        return LinkState::OpenFailed;
    return LinkState::Changing;
}

// Each successful open starts the read-back afresh: only this connection's third line counts.
void TfrmPrincipal::connectionOpened()
{
    ReadTicks = 0;
    m_readBack.restart();
}

bool TfrmPrincipal::reading() const
{
    return !Label12->isHidden() && LazSerial1->Active();
}

void TfrmPrincipal::LazSerial1RxData(QObject *)
{
    const QByteArray piece = LazSerial1->ReadPending();
    if (piece.isEmpty())
        return;
    m_readBack.feed(std::string_view(piece.constData(), size_t(piece.size())));
    // The settings appear as soon as the board's line is there, not at the next tick; but
    // from an event of their own, so that a failure box never holds back the input. Queued
    // before the console asks to be repainted, so that it comes first.
    if (reading() && m_readBack.complete() && !m_readBackQueued) {
        m_readBackQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_readBackQueued = false;
                RunGuarded([this] {
                    if (reading() && m_readBack.complete())
                        takeReadBack();
                });
            },
            Qt::QueuedConnection);
    }
    appendToConsole(piece);
}

void TfrmPrincipal::appendToConsole(const QByteArray &piece)
{
    const std::string text =
        m_consoleText.normalise(std::string_view(piece.constData(), size_t(piece.size())));
    Memo1->appendText(m_consoleDecoder.decode(QByteArrayView(text.data(), qsizetype(text.size()))));
}

void TfrmPrincipal::Timer1Timer(QObject *)
{
    if (!Label12->isHidden()) {
        ++ReadTicks;
        if (ReadTicks > 10) {
            Button1->setEnabled(true);
            Button3->setEnabled(false);
            ReadTicks = 0;
            LazSerial1->ClosePort();
            Label12->setVisible(false);
            Timer1->stop();
            ShowMessage(boardtexts::noAnswer(LazSerial1->Device));
        }
    }
    if (!LazSerial1->Active()) {
        Button1->setEnabled(true);
        Button3->setEnabled(false);
        return;
    }
    if (!Label12->isHidden() && m_readBack.complete())
        takeReadBack();
}

void TfrmPrincipal::takeReadBack()
{
    Timer1->stop();
    Label12->setVisible(false);
    Button3->setEnabled(true);
    ReadTicks = 0;
    const std::string &line = m_readBack.line();
    ApplyConfigString(QByteArray(line.data(), qsizetype(line.size())));
}

void TfrmPrincipal::LazSerial1Status(QObject *, THookSerialReason, const QString &)
{
    if (!LazSerial1->Active()) {
        Button1->setEnabled(true);
        Button3->setEnabled(false);
    }
}

void TfrmPrincipal::LazSerial1DeviceLost(QObject *)
{
    // The port is already closed: back to idle, so the user can connect again.
    Button1->setEnabled(true);
    Button3->setEnabled(false);
    Label12->setVisible(false);
    Timer1->stop();
    ReadTicks = 0;
    ShowMessage(boardtexts::linkLost(LazSerial1->Device));
}

bool TfrmPrincipal::writeToBoard(const QByteArray &message, boardtexts::Sending what)
{
    if (LazSerial1->WriteText(message))
        return true;
    // A lost device is reported on its own, once: one event, one box.
    if (LazSerial1->isLost() || !LazSerial1->Active())
        return false;
    ShowMessage(boardtexts::sendFailed(what, LazSerial1->Device));
    return false;
}

void TfrmPrincipal::Button3Click(QObject *)
{
    // The password is checked before the link is looked at.
    if (ShowRefusal(CheckPasswordLength()) || !LazSerial1->Active())
        return;
    const OutgoingConfig config = BuildCheckedConfigString();
    if (!ShowRefusal(config.refusal, config.text)
        && writeToBoard(config.text, boardtexts::Sending::Configuration))
        ShowMessage(boardtexts::configurationSent());
}

void TfrmPrincipal::Button2Click(QObject *)
{
    if (!LazSerial1->Active())
        return;
    writeToBoard(boardtexts::testBeepCommand(beep->currentIndex()), boardtexts::Sending::TestBeep);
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
    writeToBoard(boardtexts::kResetCommand, boardtexts::Sending::Reset);
}
