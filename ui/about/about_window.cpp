#include "ui/about/about_window.h"

#include "ui/window_placement.h"

TfrmSobre *frmSobre = nullptr;

TfrmSobre::TfrmSobre(QWidget *parent) : QDialog(parent)
{
    frmSobre = this;
    setupUi(this);
    // Which build this is, for a report to the maker: beside the heading, which leaves its
    // corners free whatever the face (below, the text fills the box on Windows).
    Label3->setText(QStringLiteral("versão %1").arg(QStringLiteral(TARVEK_VERSION)));
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);
}

void TfrmSobre::showEvent(QShowEvent *event)
{
    centreOnMainWindow(this);
    QDialog::showEvent(event);
}

TfrmSobre::~TfrmSobre()
{
    if (frmSobre == this)
        frmSobre = nullptr;
}
