#include "ui/main_window/main_window.h"

#include "serial/lazserial.h"
#include "settings/config_file.h"
#include "ui/about/about_window.h"
#include "ui/application.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGroupBox>
#include <QLayout>
#include <QTimer>
#include <QUrl>

TfrmPrincipal *frmPrincipal = nullptr;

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
    : QMainWindow(parent), LazSerial1(nullptr), Timer1(nullptr), OpenDialog1(nullptr),
      SaveDialog1(nullptr)
{
    frmPrincipal = this;
    setupUi(this);

    LazSerial1 = new TLazSerial(this);
    LazSerial1->setObjectName(QStringLiteral("LazSerial1"));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);

    OpenDialog1 = new QFileDialog(this, QStringLiteral("Selecione um arquivo de configuração existente"));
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

    // Fixed frame: the client area below the menu bar is exactly the controls' extent,
    // and there is no maximise button.
    centralWidget()->setFixedSize(769, 551);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);

    connectHandlers();
    RunGuarded([this] { FormCreate(this); });
}

TfrmPrincipal::~TfrmPrincipal()
{
    if (frmPrincipal == this)
        frmPrincipal = nullptr;
}

// The window's event table: every event the system handles, and its handler.
void TfrmPrincipal::connectHandlers()
{
    const auto on = [this](auto *source, auto signal, void (TfrmPrincipal::*handler)(QObject *)) {
        connect(source, signal, this, [this, source, handler] {
            RunGuarded([&] { (this->*handler)(source); });
        });
    };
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
    Memo1->clear();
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
