#include "ui/port_chooser/port_chooser.h"

#include "ui/main_window/accessible/announcer.h"
#include "ui/message_boxes.h"
#include "ui/window_placement.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QScopeGuard>

TForm1 *Form1 = nullptr;

TForm1::TForm1(QWidget *parent) : QDialog(parent)
{
    Form1 = this;
    setupUi(this);
    // A small tool-window frame that can be resized and minimised.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    Label1->adjustSize();  // the caption takes the width its text needs in this font
    // A screen reader names the list by its caption, and tells each port's adapter as the
    // list's description (NamedListAccessible).
    Label1->setBuddy(portas);
    portas->setAccessibleName(Label1->text().remove(QLatin1Char(':')).trimmed());
    portas->view()->setAccessibleName(portas->accessibleName());

    connect(Button1, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { Button1Click(Button1); }); });
    // "OK" waits for a port: Enter with none chosen would close the chooser without a word.
    connect(portas, &QComboBox::currentIndexChanged, Button1,
            [this](int index) { Button1->setEnabled(index >= 0); });
    Button1->setEnabled(portas->currentIndex() >= 0);
    m_announcer = new Announcer(portas);
}

void TForm1::keyPressEvent(QKeyEvent *event)
{
    const bool confirm = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (confirm && !Button1->isEnabled() && !event->modifiers()) {
        event->accept();
        QApplication::beep();
        m_announcer->announce(QString::fromUtf8(kNoPortChosen));
        emit refused();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm1::showEvent(QShowEvent *event)
{
    centreOnMainWindow(this);
    QDialog::showEvent(event);
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::Button1Click(QObject *)
{
    // Events go on while the port opens (TLazSerial::isOpening): a second "OK" meanwhile does
    // nothing.
    if (m_choosing)
        return;
    if (!portas->currentText().isEmpty()) {
        m_choosing = true;
        const auto done = qScopeGuard([this] { m_choosing = false; });
        emit portChosen(portas->itemText(portas->currentIndex()));
    }
    close();
}
