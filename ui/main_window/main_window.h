#pragma once

#include "ui/main_window/console_lines.h"
#include "ui_main_window.h"

#include <QMainWindow>
#include <QStringDecoder>

#include "serial/lazserial.h"

class QFileDialog;
class QTimer;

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
    void Button1Click(QObject *Sender);
    void Button2Click(QObject *Sender);
    void Button3Click(QObject *Sender);
    void MenuItem3Click(QObject *Sender);
    void Timer1Timer(QObject *Sender);
    void LazSerial1RxData(QObject *Sender);
    void LazSerial1Status(QObject *Sender, THookSerialReason Reason, const QString &Value);
    void LazSerial1DeviceLost(QObject *Sender);
    void MenuItem6Click(QObject *Sender);
    void Image1Click(QObject *Sender);
    void MenuItem5Click(QObject *Sender);
    void Image2Click(QObject *Sender);
    void MenuItem1Click(QObject *Sender);
    void Label8Click(QObject *Sender);

    // A port has just been opened: the read-back starts afresh for this connection.
    void connectionOpened();

private:
    void connectHandlers();
    void appendToConsole(const QByteArray &piece);
    bool reading() const;
    void takeReadBack();
    bool writeToBoard(const QByteArray &message, const QString &whatFailed);

    ConsoleText m_consoleText;
    QStringDecoder m_consoleDecoder{QStringDecoder::Utf8};
    ReadBackLine m_readBack;
};

extern TfrmPrincipal *frmPrincipal;

// The watchdog's tick count while the board's settings are awaited.
extern int ReadTicks;

// Web pages that the link label opens, in this order.
inline constexpr char DesignerPage[] = "http://www.tarvek.example/";
inline constexpr char MakerPage[] = "http://www.velmora.example/";
