// A program ended by a signal gives the board's port back: its exclusive hold is off and its
// lock file gone, so that the next program, of another user where the test may make one, opens
// the port at once. Its exit status tells which signal it was. tarvek-cli is ended by each
// signal while it waits for the simulated board; the window, connected to it, in this process. Runs
// as root in a mount namespace of its own and as an ordinary user (tests/CMakeLists.txt).

#include "fake_board.h"
#include "serial/lazserial.h"
#include "serial/port_enumeration.h"
#include "serial/termination_signals.h"
#include "support/lock_files.h"
#include "support/window.h"
#include "ui/application.h"
#include "ui/main_window/main_window.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kWaitMs = 10000;

bool mayBecomeAnotherUser()
{
    return ::geteuid() == 0 && qgetenv("TARVEK_PRIVATE_MOUNTS") == "1";
}

// Opens the port in another process, as "nobody" where the test may become it: 0, or the
// errno of the refused open (EBUSY while someone holds it for itself).
int openElsewhere(const QString &device)
{
    const pid_t child = ::fork();
    if (child < 0)
        return errno;
    if (child == 0) {
        if (mayBecomeAnotherUser()
            && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(200);
        const int fd =
            ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// The pseudo-terminal is root's: the other user may open it once the tool no longer holds it.
bool openToOthers(const FakeBoard &board)
{
    return !mayBecomeAnotherUser()
        || ::chmod(QFile::encodeName(board.devicePath()).constData(), 0666) == 0;
}

// The tool's exclusive hold, as another program meets it; root passes it, so root without a
// namespace in which to become another user (a plain chroot) cannot tell.
bool heldForItself(const FakeBoard &board)
{
    return (::geteuid() == 0 && !mayBecomeAnotherUser())
        || openElsewhere(board.devicePath()) == EBUSY;
}

}  // namespace

class SignalReleaseTest : public QObject {
    Q_OBJECT
private slots:
    void cliGivesThePortBack_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("status");
        QTest::newRow("SIGTERM") << SIGTERM << 143;
        QTest::newRow("SIGHUP, the session gone") << SIGHUP << 129;
        QTest::newRow("SIGINT, Ctrl+C") << SIGINT << 130;
    }

    void cliGivesThePortBack()
    {
        QFETCH(int, signal);
        QFETCH(int, status);
        FakeBoard board;
        QVERIFY2(board.isValid(), qPrintable(board.errorString()));
        board.setSilent(true);  // the read waits for a board that does not answer
        QVERIFY(openToOthers(board));
        const QString lock = qtLockFilePath(board.devicePath());

        QProcess cli;
        // As from a terminal, whatever started the suite (a script's background job ignores
        // SIGINT, nohup SIGHUP, and so would the tool).
        cli.setChildProcessModifier([signal] { std::signal(signal, SIG_DFL); });
        cli.start(TARVEK_CLI, {"read", board.devicePath(), "--timeout", "60"});
        QVERIFY(cli.waitForStarted(kWaitMs));
        QVERIFY(QTest::qWaitFor([&] { return board.isPeerOpen(); }, kWaitMs));
        QVERIFY(QFile::exists(lock));
        QVERIFY(heldForItself(board));

        ::kill(pid_t(cli.processId()), signal);
        QVERIFY(cli.waitForFinished(kWaitMs));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), status);
        QVERIFY(!QFile::exists(lock));
        QCOMPARE(openElsewhere(board.devicePath()), 0);
        QCOMPARE(cli.readAllStandardOutput(), QByteArray());
    }

    // A reader that has gone (tarvek-cli read PORT | head -c0): the output fails, the port is
    // given back as after any read, and the status says the output failed.
    void cliWhoseReaderWentAway()
    {
        FakeBoard board;
        QVERIFY2(board.isValid(), qPrintable(board.errorString()));
        QVERIFY(openToOthers(board));
        int ends[2];
        QCOMPARE(::pipe(ends), 0);
        ::close(ends[0]);
        QProcess cli;
        const int output = ends[1];
        cli.setChildProcessModifier([output] { ::dup2(output, STDOUT_FILENO); });
        cli.start(TARVEK_CLI, {"read", board.devicePath()});
        QVERIFY(cli.waitForStarted(kWaitMs));
        // The board answers from this thread's event loop.
        QVERIFY(QTest::qWaitFor([&] { return cli.state() == QProcess::NotRunning; }, kWaitMs));
        ::close(output);
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 8);
        QVERIFY(QTest::qWaitFor([&] { return !board.isPeerOpen(); }, kWaitMs));
        QVERIFY(!QFile::exists(qtLockFilePath(board.devicePath())));
        QCOMPARE(openElsewhere(board.devicePath()), 0);
    }

    // The window, connected through "1. Conectar": the signal ends its event loop with the
    // status, the port already given back while the window still stands. Last: a process takes
    // one such signal, and the next one ends it at once.
    void windowGivesThePortBack()
    {
        FakeBoard board;
        QVERIFY2(board.isValid(), qPrintable(board.errorString()));
        QVERIFY(openToOthers(board));
        const QStringList ports{board.devicePath()};
        SetPortListerForTests([ports] { return ports; });
        TerminationSignals::install(TerminationSignals::Ending::LeaveEventLoop);
        QVERIFY(showFreshWindows());
        frmPrincipal->Button1->click();
        QVERIFY(frmPrincipal->LazSerial1->Active());
        QVERIFY(QTest::qWaitFor([&] { return board.isPeerOpen(); }, kWaitMs));
        const QString lock = qtLockFilePath(board.devicePath());
        QVERIFY(QFile::exists(lock));
        QVERIFY(heldForItself(board));

        QTimer::singleShot(0, [] { ::raise(SIGTERM); });
        QCOMPARE(QApplication::exec(), 143);
        QVERIFY(frmPrincipal);
        QVERIFY(!QFile::exists(lock));
        QCOMPARE(openElsewhere(board.devicePath()), 0);
        QCOMPARE(TerminationSignals::exitStatus(), 143);
        DestroyWindows();
        SetPortListerForTests({});
    }
};

QTEST_MAIN(SignalReleaseTest)
#include "signal_release_test.moc"
