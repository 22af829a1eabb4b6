// Why a port does not open, as the user is told on both ways of connecting, through the real
// window against simulated boards on pseudo-terminals. Runs as an ordinary user
// (run_unprivileged.sh): root opens any device whatever its permission bits or exclusive hold.

#include "fake_board.h"
#include "serial/lazserial.h"
#include "serial/open_failure.h"
#include "serial/port_enumeration.h"
#include "support/link_state.h"
#include "support/lock_files.h"
#include "support/lock_scene.h"
#include "support/messages.h"
#include "support/modal.h"
#include "ui/application.h"
#include "ui/main_window/main_window.h"
#include "ui/port_chooser/port_chooser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// The device path is known only once a board has started, so arg() puts the marker %dev where the
// path belongs and failedOpenTellsWhy replaces it later. arg() looks for a percent sign followed
// by digits, so %dev and %pid come through untouched.
const QString inUse = told::inUse.arg("%dev");
const QString inUseBySleep = told::inUseBy.arg("%dev", "sleep", "%pid");

// A lock file of `pid` in a row's form: "uucp", or "qlockfile" as older Qt programs write it.
QByteArray lockOf(const QString &form, qint64 pid, const QByteArray &program)
{
    // Any form other than "uucp" gets the Qt layout. The program name goes into that layout alone;
    // a UUCP lock is built from the pid and nothing else.
    return form == "uucp" ? uucpLock(pid) : qtLock(pid, program);
}

}  // namespace

// Each data row runs between init() and cleanup(), with fresh boards and windows. A test first
// brings the port into the wanted state, then lets connectTo() click through the real window, and
// last compares the collected box texts and the link state.
class OpenFailureTest : public QObject {
    Q_OBJECT
private:
    LockScene scene;  // its other board is the chooser's second port, never chosen
    // Lives as long as the test object, not one row, so a file made for one row is still there in
    // the next.
    QTemporaryDir scratch;
    // What the port lister installed by init() returns. The lambda reads it at each call, so
    // connectTo() can still change the list after the windows exist.
    QStringList ports;
    int heldFd = -1;      // the test's own exclusive hold on the board's port
    QString writtenLock;  // a lock file the test made

    // Takes the name from the owner of a file just created, which belongs to the effective user
    // whatever the environment variables say. Returns an empty string when the file cannot be
    // created.
    QString userName()
    {
        QFile probe(scratch.filePath("probe"));
        if (!probe.open(QIODevice::WriteOnly))
            return QString();
        return QFileInfo(probe).owner();
    }
    // Plants the lock where the Qt lock of this device would stand and keeps the path, so that
    // staleLockIsIgnored can read the same file back after connecting. A failed check leaves this
    // helper alone; the calling test runs on, already marked as failed.
    void writeLock(const QString &device, const QByteArray &content)
    {
        writtenLock = qtLockFilePath(device);
        QVERIFY2(!writtenLock.isEmpty(), "no lock folder this user can write");
        QVERIFY2(scene.plant(writtenLock, content), qPrintable(writtenLock));
    }
    // Connects on one of the two ways, picking `device` in the chooser, and answers the boxes.
    QStringList connectTo(const QString &device, bool chooser, int boxes)
    {
        // The length of the list decides the way: a single port is connected directly, a second
        // one brings up the chooser. The device stands first, which is why index 0 picks it below.
        ports = QStringList{device};
        if (chooser)
            ports << scene.other->devicePath();
        ModalAnswerer answers;
        if (chooser) {
            // The answers are lined up before the click, because a modal window can keep click()
            // from returning until it is closed. The chooser's answer comes first, as the chooser
            // appears before any message box.
            answers.handleNext([](QWidget *modal) {
                auto *form = qobject_cast<TForm1 *>(modal);
                if (!form)
                    return;
                form->portas->setCurrentIndex(0);
                form->Button1->click();
            });
        }
        for (int i = 0; i < boxes; ++i)
            answers.pressOnNextBox();
        frmPrincipal->Button1->click();
        // A timeout only warns. The text that never came is then missing from the returned list,
        // and the caller's comparison fails.
        if (!answers.waitAllAnswered(15000))
            qWarning("a modal window never came");
        QStringList seen;
        for (const SeenBox &box : answers.boxes)
            seen << box.text;
        // Boxes nobody asked for are appended, so comparing with an exact list also catches a
        // surplus message, and an empty list means that no box appeared.
        return seen + answers.unexpected;
    }

private slots:
    void initTestCase()
    {
        // The effective id is what the kernel checks at an open. A failure in initTestCase makes
        // Qt Test skip the test functions, so no row can report a misleading result.
        if (::geteuid() == 0)
            QFAIL("root opens any device: run this test through tests/run_unprivileged.sh");
        QVERIFY(scratch.isValid());
    }
    void init()
    {
        // An empty string means the scene started; otherwise it holds the reason, which becomes
        // the failure message.
        const QString why = scene.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        SetPortListerForTests([this] { return ports; });
        CreateWindows();
        frmPrincipal->Timer1->setInterval(60000);  // the countdown is not what is tested here
        frmPrincipal->show();
    }
    void cleanup()
    {
        // Collected while the windows still exist but compared at the very end: a failing QCOMPARE
        // returns at once and would leave the windows, the held port and the lock files to the
        // next row.
        const int disagreements = takeViewDisagreements();
        DestroyWindows();
        if (heldFd >= 0)
            ::close(heldFd);
        // Without the reset, the next cleanup would close this number again, by then perhaps
        // belonging to another file.
        heldFd = -1;
        scene.clear();
        writtenLock.clear();
        SetPortListerForTests({});
        QCOMPARE(disagreements, 0);
    }

    void causeText_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("process");
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("text");
        // The permission texts are spelled out in full, so a change of wording shows up here. The
        // user is "ana" in all rows; an empty group selects the sentence without the usermod
        // advice.
        QTest::newRow("no permission, group known")
            << int(OpenFailure::NoPermission) << "/dev/pts/71"
            << "dialout"
            << "" << qint64(0) << ""
            << QString::fromUtf8(
                   "Sem permissão para abrir /dev/pts/71. Adicione seu usuário ao "
                   "grupo dialout (sudo usermod -aG dialout ana) e entre de novo na sessão.");
        QTest::newRow("no permission, no group may use it")
            << int(OpenFailure::NoPermission) << "/dev/pts/71"
            << ""
            << "" << qint64(0) << ""
            << QString::fromUtf8("Sem permissão para abrir /dev/pts/71: as permissões do "
                                 "dispositivo não deixam o usuário ana usá-lo.");
        // Filling the text with chained arg() calls would break this row: once the device is in,
        // its own %2 would count as a marker and the group would land there, giving /dev/odduucp.
        QTest::newRow("device name holding a place marker")
            << int(OpenFailure::NoPermission) << "/dev/odd%2"
            << "uucp"
            << "" << qint64(0) << ""
            << QString::fromUtf8(
                   "Sem permissão para abrir /dev/odd%2. Adicione seu usuário ao "
                   "grupo uucp (sudo usermod -aG uucp ana) e entre de novo na sessão.");
        QTest::newRow("in use, holder unknown") << int(OpenFailure::InUse) << "COM3"
                                                << ""
                                                << "" << qint64(0) << "" << told::inUse.arg("COM3");
        QTest::newRow("in use, holder named")
            << int(OpenFailure::InUse) << "/dev/pts/72"
            << ""
            << "minicom" << qint64(4242) << ""
            << told::inUseBy.arg("/dev/pts/72", "minicom", "4242");
        QTest::newRow("gone") << int(OpenFailure::Gone) << "COM3"
                              << ""
                              << "" << qint64(0) << "" << told::gone.arg("COM3");
        QTest::newRow("no circuit") << int(OpenFailure::NoCircuit) << "/dev/ttyS2"
                                    << ""
                                    << "" << qint64(0) << "" << told::noCircuit.arg("/dev/ttyS2");
        QTest::newRow("not responding")
            << int(OpenFailure::NotResponding) << "/dev/ttyUSB0"
            << ""
            << "" << qint64(0) << "" << told::notResponding.arg("/dev/ttyUSB0");
        // A failure without a sentence of its own is told as the device, a colon and the system's
        // reason.
        QTest::newRow("other") << int(OpenFailure::Other) << "/dev/pts/73"
                               << ""
                               << "" << qint64(0) << "Input/output error"
                               << "/dev/pts/73: Input/output error";
    }
    void causeText()
    {
        QFETCH(int, kind);
        QFETCH(QString, device);
        QFETCH(QString, group);
        QFETCH(QString, process);
        QFETCH(qint64, pid);
        QFETCH(QString, reason);
        QFETCH(QString, text);
        OpenFailure failure;
        // The kind travels as an int because a test column of that type needs no metatype
        // declaration for the enum.
        failure.kind = OpenFailure::Kind(kind);
        failure.device = device;
        failure.group = group;
        failure.user = "ana";
        failure.processName = process;
        failure.pid = pid;
        failure.reason = reason;
        QCOMPARE(openFailureText(failure), text);
    }

    // A UART's name with nothing behind it opens, then fails every request with an
    // input/output error; the kernel's tree tells it from a device that fails.
    void inputOutputErrorTellsWhy_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("type");  // the kernel's UART type; empty: no such file
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("cause");
        QTest::newRow("UART without its circuit")
            << "/dev/ttyS2"
            << "0" << EIO << told::noCircuit.arg("/dev/ttyS2");
        QTest::newRow("UART without its circuit, refused at the open")
            << "/dev/ttyS2"
            << "0" << ENXIO << told::noCircuit.arg("/dev/ttyS2");
        QTest::newRow("16550A that fails") << "/dev/ttyS0"
                                           << "4" << EIO << told::notResponding.arg("/dev/ttyS0");
        QTest::newRow("adapter that fails") << "/dev/ttyUSB0"
                                            << "" << EIO << told::notResponding.arg("/dev/ttyUSB0");
        // Type 0 alone does not decide: it turns EIO and ENXIO into the missing circuit, while
        // ENOTTY keeps the plain system text.
        QTest::newRow("UART without its circuit, other failure")
            << "/dev/ttyS2"
            << "0" << ENOTTY << "/dev/ttyS2: " + qt_error_string(ENOTTY);
    }
    void inputOutputErrorTellsWhy()
    {
        QFETCH(QString, location);
        QFETCH(QString, type);
        QFETCH(int, error);
        QFETCH(QString, cause);
        QTemporaryDir sys;
        QVERIFY(sys.isValid());
        // Imitates the kernel's tree under a temporary root: for /dev/ttyS2 with type "0", the
        // file class/tty/ttyS2/type holds "0" and a newline.
        const QString tty = sys.filePath("class/tty/" + QFileInfo(location).fileName());
        QVERIFY(QDir().mkpath(tty));
        // The block also closes the file, so its content is on disk before openErrorFailure looks
        // for it.
        if (!type.isEmpty()) {
            QFile file(tty + "/type");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(type.toLatin1() + "\n");
        }
        QCOMPARE(openFailureText(openErrorFailure(location, location, error, sys.path())), cause);
    }

    void failedOpenTellsWhy_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("chooser");
        // %dev: the device, %group: its group, %user: who runs the test, %pid: the lock's holder
        QTest::addColumn<QString>("cause");
        // Nine situations, each run on both ways, make 18 rows. The first string is also the key
        // by which failedOpenTellsWhy sets the port up, so both places must change together; an
        // unmatched key would leave a healthy board that opens.
        const QList<QPair<QString, QString>> situations{
            // Joining the device's group helps only where the group may read and write it.
            {"unreadable but by its group",
             QString::fromUtf8("Sem permissão para abrir %dev. Adicione seu usuário ao "
                               "grupo %group (sudo usermod -aG %group %user) e entre de "
                               "novo na sessão.")},
            {"unreadable",
             QString::fromUtf8("Sem permissão para abrir %dev: as permissões do dispositivo não "
                               "deixam o usuário %user usá-lo.")},
            {"held exclusively", inUse},
            {"lock of a live process, QLockFile's form", inUseBySleep},
            {"lock of a live process, UUCP form", inUseBySleep},
            // The kernel's own record of a process name stops at 15 characters.
            {"lock of a live process with a long name",
             told::inUseBy.arg("%dev", "serial-port-keeper", "%pid")},
            {"gone", told::gone.arg("%dev")},
            {"not a terminal", "%dev: " + qt_error_string(ENOTTY)},
            {"a folder", "%dev: " + qt_error_string(EISDIR)},
        };
        for (const auto &[situation, cause] : situations) {
            QTest::addRow("%s, one port", qPrintable(situation)) << situation << false << cause;
            QTest::addRow("%s, chooser", qPrintable(situation)) << situation << true << cause;
        }
    }
    void failedOpenTellsWhy()
    {
        QFETCH(QString, situation);
        QFETCH(bool, chooser);
        QFETCH(QString, cause);

        QString device = scene.board->devicePath();
        if (situation == "unreadable") {
            // With mode 0 the group has no access either, so joining it would not help and the
            // text must not advise it.
            QCOMPARE(::chmod(QFile::encodeName(device).constData(), 0), 0);
        } else if (situation == "unreadable but by its group") {
            // Mode 060 lets the group read and write but gives the owner nothing. The kernel
            // judges an owner by the owner bits alone, so the test's user is refused even as a
            // member of that group.
            QCOMPARE(::chmod(QFile::encodeName(device).constData(), 060), 0);
        } else if (situation == "held exclusively") {
            // O_NOCTTY keeps the port from becoming the test's controlling terminal, and
            // O_NONBLOCK keeps the open from waiting for a carrier.
            heldFd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            QVERIFY(heldFd >= 0);
            // From here on, further opens by an ordinary user fail with EBUSY. The hold lasts
            // while the descriptor is open, so it is kept until cleanup().
            QCOMPARE(::ioctl(heldFd, TIOCEXCL), 0);
        } else if (situation.startsWith("lock of a live process")) {
            QString program = "sleep";
            if (situation.endsWith("long name")) {
                // The name has 18 characters, so the kernel's short record would read
                // "serial-port-kee". Expecting the full name proves that it was found another way.
                program = scratch.filePath("serial-port-keeper");
                // QFile::copy refuses to overwrite an existing file.
                QFile::remove(program);  // left by the other way's row
                QVERIFY(QFile::copy(QStandardPaths::findExecutable("sleep"), program));
            }
            const qint64 pid = scene.startHolder(program);
            QVERIFY(pid > 0);
            // The long-name row falls to the UUCP form too. As that form is given no program name,
            // the name in the expected text has to come from the running process.
            writeLock(device,
                      lockOf(situation.endsWith("QLockFile's form") ? "qlockfile" : "uucp", pid,
                             "sleep"));
        } else if (situation == "gone") {
            // Never created, so the open finds nothing at this path.
            device = scratch.filePath("ttyUSB0");
        } else if (situation == "not a terminal") {
            // An ordinary file opens without trouble; the terminal requests that follow are what
            // fail, with ENOTTY.
            device = scratch.filePath("notes.txt");
            QFile file(device);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (situation == "a folder") {
            device = scratch.filePath("folder");
            QVERIFY(QDir().mkpath(device));
        }
        // Done after the setup, since device and holder are settled only now. Reading the group
        // needs no right to open the device, so it works with mode 0 as well. Where no holder was
        // started, the cause has no %pid to fill.
        cause.replace("%dev", device)
            .replace("%group", QFileInfo(device).group())
            .replace("%user", userName())
            .replace("%pid", QString::number(scene.holder.processId()));

        const QStringList boxes = connectTo(device, chooser, 1);
        // Exactly one box, with the general sentence on its first line and the cause below it.
        QCOMPARE(boxes, QStringList{told::notAccessible + "\n" + cause});
        QVERIFY(!frmPrincipal->LazSerial1->Active());
        QVERIFY(!Form1->isVisible());
        // The single-port way has put up the reading indicators before the open; they stay, and
        // the watchdog ends the attempt. The chooser changes nothing when the open fails.
        QCOMPARE(linkState(), chooser ? Link::Idle : Link::OpenFailed);
        // Shows that the group advice was left out because of the permission bits, not because the
        // device's group had no name.
        if (situation == "unreadable")
            QVERIFY(!QFileInfo(device).group().isEmpty());
    }

    // A lock file whose process has ended blocks nothing, in whichever form it was written.
    void staleLockIsIgnored_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("chooser");
        QTest::newRow("UUCP form, one port") << "uucp" << false;
        QTest::newRow("UUCP form, chooser") << "uucp" << true;
        QTest::newRow("QLockFile's form, one port") << "qlockfile" << false;
        QTest::newRow("QLockFile's form, chooser") << "qlockfile" << true;
    }
    void staleLockIsIgnored()
    {
        QFETCH(QString, format);
        QFETCH(bool, chooser);
        FakeBoard &board = *scene.board;
        // The pid belongs to a process that has already ended, which is what makes the lock stale.
        // The program name matters for the Qt form alone.
        writeLock(board.devicePath(), lockOf(format, endedProcessId(), "tarvek-programmer"));
        board.setSilent(true);  // keeps the link reading

        // No box is announced, so a complaint about the lock would turn up as an unexpected text
        // and fail the comparison.
        QCOMPARE(connectTo(board.devicePath(), chooser, 0), QStringList());
        QCOMPARE(linkState(), Link::Reading);
        // The board notices the opened port with some delay, so the check is repeated until it
        // holds or times out.
        QTRY_VERIFY(board.isPeerOpen());
        // The tool's own lock now stands in the stale one's place.
        QFile lock(writtenLock);
        QVERIFY(lock.open(QIODevice::ReadOnly));
        // The first line holds the pid, and trimming removes padding and the line end. Text that
        // is no number converts to 0, which no application has as its pid.
        QCOMPARE(lock.readLine().trimmed().toLongLong(), QCoreApplication::applicationPid());
    }
};

// The class is declared in this source file, so the moc output with its slot tables has to be
// included here, after the class.
QTEST_MAIN(OpenFailureTest)
#include "open_failure_test.moc"
