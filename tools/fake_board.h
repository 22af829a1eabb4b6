#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <thread>

class QSocketNotifier;
class QTimer;

// A repeater controller board played on a pseudo-terminal, for tests and for trying the
// tool without hardware. The tool opens devicePath() like any serial port; the board lives on
// the master side and is driven by the Qt event loop of the thread that created it.
//
// When the tool opens the port the board greets it, like the real one after the reset that
// raising DTR causes:
//   "VELMORA 1 - Controladora RX TX LINK\r\n"
//   "Firmware 1.0 pronto\r\n"
//   <configuration string, configstring::kLength bytes>"\r\n"
// and it does so again after receiving "RESET". It reports the configuration it was given;
// one that adopts (setAdopting) keeps, as a real board does, each configuration the tool
// sends, and reports that one from then on. Not adopting is the default, so that a test sees
// what the tool sent apart from what the board holds.
class FakeBoard : public QObject {
    Q_OBJECT
public:
    // Fields: call sign "PY2TST    " (10), beacon interval "15" (2), courtesy beep "05" (2),
    // COR RX "1" (1), COR LINK "0" (1), maximum TX "5" (1), beep tolerance "0750" (4),
    // cooler "120" (3), DTMF password "4123" (4), flags beep-on-link 1, rotating beep 0,
    // repeater disabled 1, beacon on 1 (4).
    static const QByteArray defaultConfig;
    static const QByteArray greeting;  // the two lines before the configuration

    explicit FakeBoard(QObject *parent = nullptr);
    ~FakeBoard() override;

    bool isValid() const;  // a pseudo-terminal was obtained and has not been hung up
    QString errorString() const;
    QString devicePath() const;  // what the tool opens
    bool isPeerOpen() const;     // the tool holds the port open now

    QByteArray config() const;
    void setConfig(const QByteArray &config);
    // The third line as the board would send it now (configuration, possibly spoilt).
    QByteArray thirdLine() const;

    QByteArray received() const;  // every byte the tool sent, in order
    // What arrived while the board restarted (from the tool's open or a RESET to the greeting):
    // a real board loses these bytes. Recorded here, and acted upon as usual.
    QByteArray receivedWhileRestarting() const;
    void clearReceived();

    // Behaviours; all may be changed at any time.
    void setSilent(bool on);            // never speaks on its own (announce() still does)
    void setShortThirdLine(int bytes);  // stop the third line after this many bytes; -1: all
    void setSlow(bool on);              // 3 bytes every 20 ms
    void setMalformed(bool on);         // beacon interval "XX": the field does not convert
    void setStalled(bool on);           // stop reading what the tool sends
    void setAnnounceDelay(int ms);      // time from the tool's open to the greeting
    // Sends this many bytes without a line end while the tool has the port open, as fast as the
    // line takes them, before anything else (the greeting waits for their end); -1: endless.
    void setStreaming(qint64 bytes);
    // Keeps each configuration the tool sends: the bytes that are not a command, 32 at a time.
    void setAdopting(bool on);
    qint64 streamed() const;  // bytes of that stream the line took so far

    void announce();                     // send the greeting now (when the tool has the port open)
    void sendRest();                     // what a short third line held back
    void send(const QByteArray &bytes);  // written at once when nothing waits before it
    // Written to the line now, whether or not the tool is seen to hold the port yet (a board
    // that answers the open at once); false when the line did not take all of it.
    bool sendNow(const QByteArray &bytes);
    // Stalls, then fills the line towards the board until the tool's writes cannot proceed.
    // That needs a second open of the port, which the tool's exclusive hold refuses to all but
    // root: then the line is stopped with XOFF instead, with the same effect on the tool.
    bool fillUntilStalled();
    void hangUp();  // the board vanishes: the tool sees its device fail
    // The same, this many milliseconds from now even while this thread is blocked (in a write
    // of the tool's, say); the board is gone for this object at once.
    void hangUpAfter(int ms);

signals:
    void peerOpened();
    void peerClosed();
    void dataReceived(const QByteArray &bytes);

private:
    void watchPeer();
    void readInput();
    void updateNotifier();
    void pump();
    void streamMore();
    void scheduleAnnounce();
    bool stopLine();

    int m_master = -1;
    QString m_path;
    QString m_error;
    bool m_peerOpen = false;
    bool m_silent = false;
    bool m_slow = false;
    bool m_malformed = false;
    bool m_stalled = false;
    bool m_lineStopped = false;  // by XOFF, until the stall ends
    int m_shortThird = -1;
    int m_announceDelay = 50;
    QByteArray m_config;
    QByteArray m_out;       // queued towards the tool
    QByteArray m_withheld;  // rest of a short third line
    QByteArray m_received;
    QByteArray m_whileRestarting;
    qint64 m_streamLeft = 0;  // -1: endless
    qint64 m_streamed = 0;
    qsizetype m_scanFrom = 0;  // where to look for the next "RESET"
    bool m_adopting = false;
    qsizetype m_adoptFrom = 0;  // where the next message the tool sent begins
    void adoptReceived();
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QTimer *m_watch = nullptr;
    QTimer *m_pump = nullptr;
    QTimer *m_announce = nullptr;
    std::thread m_closer;
};
