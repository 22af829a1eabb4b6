#pragma once

// The signals that end a program from outside (SIGTERM; SIGHUP, when its terminal or SSH
// session goes; SIGINT, Ctrl+C) end it through its event loop, so that what it holds is given
// back as on any other way out: a port's exclusive hold and its lock file above all. The
// handler itself only writes the signal's number to a socket that the event loop watches.
// SIGPIPE is caught and does nothing, so that writing to a reader that has gone is a failed
// write the program can report; the programs it starts get the default back. A signal that
// whoever started the program ignores (nohup's SIGHUP) stays ignored.

#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // How the program ends once what it holds has been given back: by leaving its event loops
    // (the window, whose windows are then destroyed in order), or at once (tarvek-cli, whose
    // steps would otherwise go on to tell of a wait cut short).
    enum class Ending { LeaveEventLoop, AtOnce };

    // Installs the handlers, once, after the application object exists. Nothing on Windows.
    static void install(Ending ending);
    // The one instance once installed; null before (and in tests that install nothing).
    static TerminationSignals *instance();
    // The status that tells a script which signal ended the program, as a shell gives it for
    // a program the signal killed: 128 + its number (143, 129, 130); 0 while none has come.
    static int exitStatus();

signals:
    // From the event loop, as the program starts to end: whatever holds a port lets go of it
    // here.
    void terminating(int signal);

private:
    explicit TerminationSignals(Ending ending);
    void onSignal();

    Ending m_ending;
    QSocketNotifier *m_notifier = nullptr;
};
