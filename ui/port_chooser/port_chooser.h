#pragma once

#include "ui_port_chooser.h"

#include <QDialog>

class Announcer;

// The serial-port chooser, shown modally when the computer has several ports. It opens
// nothing itself: "OK" hands the chosen port to whoever showed it (portChosen), while the
// chooser is still shown, and closes once that has returned.
class TForm1 : public QDialog, public Ui::TForm1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    void Button1Click(QObject *Sender);  // "OK"

    // Said when Return is pressed with no port chosen, with the bell.
    static constexpr char kNoPortChosen[] = "Nenhuma porta escolhida: escolha uma na lista";

signals:
    // Return with no port chosen: refused, with the bell and kNoPortChosen told.
    void refused();
    // A port was chosen with "OK". The chooser stays as it is until the receiver returns, so
    // that the focus, and a screen reader, stay on it while the port opens.
    void portChosen(const QString &device);

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_choosing = false;  // inside portChosen's receivers
    Announcer *m_announcer;
};

extern TForm1 *Form1;
