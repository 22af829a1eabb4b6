#pragma once

#include "ui_main_window.h"

#include <QMainWindow>

class QFileDialog;
class QTimer;
class TLazSerial;

// The main window. Its controls come from main_window.ui and are public members under
// their designer names, so the settings procedures can reach them through frmPrincipal.
class TfrmPrincipal : public QMainWindow, public Ui::TfrmPrincipal {
    Q_OBJECT
public:
    explicit TfrmPrincipal(QWidget *parent = nullptr);
    ~TfrmPrincipal() override;

    TLazSerial *LazSerial1;
    QTimer *Timer1;
    QFileDialog *OpenDialog1;
    QFileDialog *SaveDialog1;

    void FormCreate(QObject *Sender);
    void MenuItem6Click(QObject *Sender);
    void Image1Click(QObject *Sender);
    void MenuItem5Click(QObject *Sender);
    void Image2Click(QObject *Sender);
    void MenuItem1Click(QObject *Sender);
    void Label8Click(QObject *Sender);

private:
    void connectHandlers();
};

extern TfrmPrincipal *frmPrincipal;

// Web pages that the link label opens, in this order.
inline constexpr char DesignerPage[] = "http://www.tarvek.example/";
inline constexpr char MakerPage[] = "http://www.velmora.example/";
