#include "ui/about/about_window.h"

#include "ui/window_placement.h"

#include <QApplication>

TfrmSobre *frmSobre = nullptr;

TfrmSobre::TfrmSobre(QWidget *parent) : QDialog(parent)
{
    frmSobre = this;
    setupUi(this);
    // The heading in its own face; the rest in the application's (12 px).
    QFont heading = QApplication::font();
    heading.setFamilies({QStringLiteral("Arial")});
    heading.setPixelSize(29);
    heading.setBold(true);
    Label1->setFont(heading);
    // Which build this is, for a report to the maker, small beside the heading, whose corners
    // stay free whatever the face.
    QFont small = QApplication::font();
    small.setPixelSize(9);
    Label3->setFont(small);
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
