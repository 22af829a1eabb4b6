/*
 * Turns the first SIGTERM, SIGHUP or SIGINT into a call from the event loop. The handler records
 * the signal and writes one byte to a socket pair; the notifier on the other end runs onSignal(),
 * which emits terminating() and then ends the program with exitStatus(). Once the instance exists,
 * a further install() does nothing.
 */
#include "serial/termination_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

TerminationSignals *theInstance = nullptr;

#ifdef Q_OS_UNIX
// The handler's end of the socket, and the first signal that came.
int writeEnd = -1;
volatile std::sig_atomic_t firstSignal = 0;

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT};

extern "C" void onEndingSignal(int signal)
{
    // The signal is blocked while its own handler runs, so the raise below takes effect on return.
    if (firstSignal != 0) {
        // A second one while the program ends (its loop may be stuck): the default, at once.
        std::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    firstSignal = signal;
    const int saved = errno;
    const char number = char(signal);
    (void)!::write(writeEnd, &number, 1);
    errno = saved;
}

// Caught rather than ignored, because exec resets a caught signal to its default but passes
// SIG_IGN on.
extern "C" void onBrokenPipe(int) {}

void handle(int signal, void (*handler)(int))
{
    // A signal ignored by whoever started the program (nohup, a background job of a script)
    // stays ignored.
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
        return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // On this thread, no other ending signal can come between the test of firstSignal and its
    // setting.
    for (const int other : kEndingSignals)
        sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}
#endif

}  // namespace

TerminationSignals::TerminationSignals(Ending ending)
    : QObject(QCoreApplication::instance()),
      m_ending(ending)
{
}

void TerminationSignals::install(Ending ending)
{
    if (theInstance || !QCoreApplication::instance())
        return;
    theInstance = new TerminationSignals(ending);
#ifdef Q_OS_UNIX
    int ends[2];
    // Without the pair no handler is installed, and the signals keep the action they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    // Set before any handler goes in, since a signal may arrive at once and write to it.
    writeEnd = ends[0];
    theInstance->m_notifier = new QSocketNotifier(ends[1], QSocketNotifier::Read, theInstance);
    connect(theInstance->m_notifier, &QSocketNotifier::activated, theInstance,
            &TerminationSignals::onSignal);
    for (const int signal : kEndingSignals)
        handle(signal, onEndingSignal);
    handle(SIGPIPE, onBrokenPipe);
#endif
}

TerminationSignals *TerminationSignals::instance()
{
    return theInstance;
}

int TerminationSignals::exitStatus()
{
#ifdef Q_OS_UNIX
    return firstSignal == 0 ? 0 : 128 + int(firstSignal);
#else
    return 0;
#endif
}

void TerminationSignals::onSignal()
{
#ifdef Q_OS_UNIX
    char number = 0;
    // The socket is non-blocking, so this ends when it is empty.
    while (::read(int(m_notifier->socket()), &number, 1) == 1) {
    }
    m_notifier->setEnabled(false);
    emit terminating(int(firstSignal));
    // _exit() runs no destructors, so what must be given back has to go in slots that
    // terminating() calls directly.
    if (m_ending == Ending::AtOnce)
        ::_exit(exitStatus());
    QCoreApplication::exit(exitStatus());
#endif
}
