#pragma once

// The main window, and the roads that data takes through it.
//
// From the board: the port component (TLazSerial, serial/) raises OnRxData on this thread for
// every arrival. LazSerial1RxData takes the bytes (ReadPending), shows them at the end of the
// console (ConsoleText turns CR LF, LF and a lone CR into one line break each; the console view
// Memo1 keeps and draws the text) and feeds the read-back (ReadBackLine keeps the third line of
// this connection). Once that line holds 32 bytes the read-back is taken, from an event of its
// own right after that arrival, or at the watchdog's next tick (Timer1Timer) if that comes
// first: ApplyConfigString (settings/) puts the line into the thirteen setting controls.
//
// To the board and to files: BuildCheckedConfigString (settings/) builds the configuration
// string from the controls and says whether it may leave the window (ShowRefusal tells the user
// why not). Button3Click writes it to the port with WriteText; SaveConfigFile writes it to a
// ".bk" file; LoadConfigFile hands a file's first bytes to ApplyConfigString.
//
// Where the link stands lives only in the indicators (Button1, Button3, Label12, Timer1) and
// the port's Active(); linkState() reads it from there.

#include "ui/main_window/console_lines.h"
#include "ui_main_window.h"

#include <QMainWindow>
#include <QStringDecoder>

#include "serial/board_texts.h"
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

    // Where the link stands, read from the link indicators and the port: nothing else keeps
    // it. Changing: in the middle of a handler that moves it.
    enum class LinkState { Idle, Reading, Linked, OpenFailed, Changing };
    LinkState linkState() const;
    // Puts the indicators into "reading": the watchdog runs, "1. Conectar" is disabled and
    // "Lendo dados ..." shows. Both ways of connecting use it.
    void showReading();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void connectHandlers();
    void connectionOpened();
    void appendToConsole(const QByteArray &piece);
    bool reading() const;
    void takeReadBack();
    bool writeToBoard(const QByteArray &message, boardtexts::Sending what);

    ConsoleText m_consoleText;
    QStringDecoder m_consoleDecoder{QStringDecoder::Utf8};
    ReadBackLine m_readBack;
    bool m_readBackQueued = false;
};

extern TfrmPrincipal *frmPrincipal;

// The watchdog's tick count while the board's settings are awaited.
extern int ReadTicks;

// Web pages that the link label opens, in this order.
inline constexpr char DesignerPage[] = "http://www.tarvek.example/";
inline constexpr char MakerPage[] = "http://www.velmora.example/";
