#include "ui/about/about_window.h"

TfrmSobre *frmSobre = nullptr;

TfrmSobre::TfrmSobre(QWidget *parent) : QDialog(parent)
{
    frmSobre = this;
    setupUi(this);
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(320, 240);
}

TfrmSobre::~TfrmSobre()
{
    if (frmSobre == this)
        frmSobre = nullptr;
}
