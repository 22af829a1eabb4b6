#include "ui/port_chooser/port_chooser.h"

TForm1 *Form1 = nullptr;

TForm1::TForm1(QWidget *parent) : QDialog(parent)
{
    Form1 = this;
    setupUi(this);
    // A small tool-window frame that can be resized and minimised.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    resize(247, 72);
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}
