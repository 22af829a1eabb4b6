#pragma once

// The main window, and the roads that data takes through it.
//
// From the board: the port component (TLazSerial, serial/) raises OnRxData on this thread for
// every arrival. LazSerial1RxData takes the bytes (ReadPending), shows them at the end of the
// console (ConsoleText turns CR LF, LF and a lone CR into one line break each; the console view
// Memo1 keeps and draws the text) and feeds the read-back (ReadBackLine keeps the third line of
// this connection). Once that line holds 32 bytes the read-back is taken, from an event of its
// own right after that arrival, or at the watchdog's next tick (Timer1Timer) if that comes
// first: ApplyConfigString puts the line into the thirteen setting controls.
//
// To the board and to files: BuildCheckedConfigString builds the configuration string from the
// controls and says whether it may leave the window (ShowRefusal tells the user why not).
// Button3Click hands it to the port (board::send), which tells the outcome once every byte has
// gone; SaveConfigFile writes it to a ".bk" file; LoadConfigFile hands a file's first bytes to
// ApplyConfigString. The settings table (board/settings_table.h) says which control holds what.
//
// Where the link stands is one value, linkState(); showLinkState() alone sets the indicators
// (Button1, Button3, Label12, Timer1) from it.

#include "rules/console_lines.h"
#include "rules/timed_lines.h"
#include "ui_main_window.h"

#include <QMainWindow>
#include <QPointer>
#include <optional>
#include <vector>

#include "board/link.h"
#include "serial/lazserial.h"
#include "serial/port_enumeration.h"

class Announcer;
class ConsoleSpeaker;
class QFileDialog;
class QScrollArea;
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
    // Runs from the loss of a USB adapter that can be told from others (its serial number)
    // until the user connects again: once that adapter has left the port list and is back in
    // it, under any name, the user is told and asked whether to connect again. Nothing
    // connects by itself: connecting restarts the board.
    QTimer *ReplugWatch;
    static constexpr int kReplugWatchMs = 500;
    QFileDialog *OpenDialog1;  // null until openDialog()
    QFileDialog *SaveDialog1;  // null until saveDialog()
    QFileDialog *openDialog();
    QFileDialog *saveDialog();

    // The event table (connectHandlers) binds each of these to its control's event.
    void FormCreate(QObject *Sender);        // the window, once its controls exist
    void Button1Click(QObject *Sender);      // "1. Conectar"
    void Button2Click(QObject *Sender);      // "tocar"
    void Button3Click(QObject *Sender);      // "6. Gravar Novas Configs Na Placa"
    void MenuItem3Click(QObject *Sender);    // "Reset da Placa"
    void Timer1Timer(QObject *Sender);       // the watchdog's tick
    void LazSerial1RxData(QObject *Sender);  // the board sent something
    // the port's state changed
    void LazSerial1Status(QObject *Sender, THookSerialReason Reason, const QString &Value);
    void LazSerial1Opened(QObject *Sender);      // the board's port is open
    void LazSerial1DeviceLost(QObject *Sender);  // the port went away underneath
    void MenuItem6Click(QObject *Sender);        // "Carregar de Arquivo"
    void Image1Click(QObject *Sender);           // the open-folder picture
    void MenuItem5Click(QObject *Sender);        // "Salvar em Arquivo"
    void Image2Click(QObject *Sender);           // the floppy-disk picture
    void MenuItem1Click(QObject *Sender);        // "Sobre"
    void Label8Click(QObject *Sender);           // the web link
    void MenuItem7Click(QObject *Sender);        // "Conectar pela Rede..."
    void LazSerial1OpenFailed(QObject *Sender, const QString &Cause);  // no network connection
    // After a USB adapter was lost: its tick looks for the same adapter in the port list (see
    // ReplugWatch).
    void ReplugWatchTimer(QObject *Sender);
    // worth a word in the console: output a close threw away, a network server's refusal
    void LazSerial1Notice(QObject *Sender, const QString &Text);
    // "Desconectar": the port closed and the link idle, as when the watchdog gives up, silently.
    void MenuItem10Click(QObject *Sender);
    // "Carregar Cópia da Placa...": the load dialog, in the folder of the board's copies.
    void MenuItem8Click(QObject *Sender);
    // "Conferir Gravação na Placa": restarts the board and compares what it then sends with
    // the configuration written last.
    void MenuItem9Click(QObject *Sender);
    // "Salvar Console em Arquivo...": each line the board sent, after the time it came.
    void MenuItem11Click(QObject *Sender);
    // "Limpar Console": the console and its record emptied.
    void MenuItem12Click(QObject *Sender);
    // "Arquivos Recentes": the settings files last used, listed as the menu opens.
    void MenuItem13Show(QObject *Sender);
    // Ctrl+Q: as the close button.
    void QuitKeyPressed(QObject *Sender);
    // "Ouvir a Última Linha da Placa" (Ctrl+L, wherever the focus is): a screen reader is told
    // the board's last line.
    QAction *LastLineItem;
    void LastLineItemClick(QObject *Sender);
    static constexpr char kNoLineYet[] = "A placa ainda não enviou nenhuma linha";
    // While the settings are awaited, a screen reader is told every this many ticks.
    static constexpr int kReadingToldEvery = 5;

    // The watchdog's tick count while the board's settings are awaited.
    int ReadTicks = 0;

    // Where the link stands. Each state has one look:
    //   Idle          "1. Conectar" on, sending off, "Lendo dados ..." hidden, no watchdog
    //   Reading       the board's port is open and its settings are awaited: "1. Conectar" off,
    //                 "Lendo dados ..." shown, the watchdog counting
    //   Linked        the settings came: sending on, nothing shown, no watchdog
    //   OpenFailed    the port did not open: as Reading, while the watchdog counts on
    //   CountingDown  as OpenFailed, with "1. Conectar" back (from the watchdog's first tick)
    enum class LinkState { Idle, Reading, Linked, OpenFailed, CountingDown };
    LinkState linkState() const { return m_linkState; }

    // What a screen reader is told beyond focus and controls (the read-back, commands sent,
    // the console's new lines while it has the focus).
    Announcer *announcer() const { return m_announcer; }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // A settings file dropped on the window loads as "Carregar de Arquivo" loads one.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void connectHandlers();
    void fitToScreen();
    void screenChanged();
    // Around the control with the focus, what is kept in sight.
    static constexpr int kFocusMargin = 8;
    void showLinkState(LinkState state);
    bool watching() const;
    // How the port to open was found: the only one listed (or an address typed in), or the one
    // picked in the chooser. It decides when the reading indicators go up.
    enum class PortWay { Only, Chosen };
    void openBoardPort(const QString &device, PortWay way);
    // Both ways of connecting: the watchdog runs (a running period is not restarted),
    // "1. Conectar" is disabled and "Lendo dados ..." shows.
    void showReading();
    void appendToConsole(const QByteArray &piece);
    void takeReadBack();
    void sendToBoard(const QByteArray &message, board::Sending what);
    void tellFailedSend();
    // The board's settings as it sent them at this connection, into a new copy; false (and the
    // user told why) when no copy could be made, and then nothing may be written.
    bool keepBoardSettings();
    void verifyArrived();
    void endVerify();

    LinkState m_linkState = LinkState::Idle;
    // The adapter of this connection's local port, and whether it has left the list since it
    // was lost; while the loss is being told, its return waits for the box to close.
    AdapterIdentity m_adapter;
    bool m_adapterLeft = false;
    bool m_tellingLoss = false;
    ConsoleText m_consoleText;
    TimedLines m_consoleLines;  // what the console shows, line by line with arrival times
    ReadBackLine m_readBack;
    // What this connection brought, to tell a server's refusal from a lost link.
    ArrivalSummary m_arrived;
    // A silent board behind a network server is woken, unless "Conectar pela Rede..." said not.
    board::Wake *m_wake;
    bool m_wakeOn = true;
    // A message that did not go out, told once the messages queued behind it have failed too
    // (m_notSent); after a loss or a failed connection, m_notSent holds what it ended, told
    // with it. Each connection starts with none: what an earlier one lost is never blamed on it.
    struct FailedSend {
        board::Sending what;
        board::Result result;
    };
    std::optional<FailedSend> m_failedSend;
    std::vector<board::Sending> m_notSent;
    // This connection's configuration as the board last sent it, and the last one written.
    QByteArray m_boardConfig;
    QByteArray m_lastWritten;
    // While a written configuration is being confirmed: the board's third line after the reset.
    std::optional<ReadBackLine> m_verifyLine;
    QTimer *m_verifyDeadline;
    QPointer<QWidget> m_lastControl;  // the control that last had the focus, menus aside
    Announcer *m_announcer;
    ConsoleSpeaker *m_consoleSpeaker;
    QScrollArea *m_clientArea;  // holds the controls' area (centralwidget)
};

extern TfrmPrincipal *frmPrincipal;

// Web pages that the link label opens, in this order.
inline constexpr char DesignerPage[] = "http://www.tarvek.example/";
inline constexpr char MakerPage[] = "http://www.velmora.example/";
