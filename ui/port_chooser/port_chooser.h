#pragma once

#include "ui_port_chooser.h"

#include <QDialog>

// The serial-port chooser, shown modally when the computer has several ports.
class TForm1 : public QDialog, public Ui::TForm1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    void Button1Click(QObject *Sender);

protected:
    void showEvent(QShowEvent *event) override;
};

extern TForm1 *Form1;
