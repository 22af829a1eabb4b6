// The lock files of a serial port, planted as a hostile local user would, or left behind by
// programs that ended: what the check before each open makes of them. Runs in a mount
// namespace of its own (private_mounts.sh), as root and as an ordinary user, against simulated
// boards on pseudo-terminals.

#include "fake_board.h"
#include "serial/lazserial.h"
#include "serial/open_failure.h"
#include "support/lock_files.h"
#include "support/lock_scene.h"
#include "support/messages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

const QString inUseBySleep = told::inUseBy.arg("%dev", "sleep", "%pid");
const QString oddLock =
    QString::fromUtf8("%dev está travada por %lock, que não é um arquivo de trava. Apague-o "
                      "(sudo rm %lock) e conecte de novo.");
const QString staleLock = QString::fromUtf8(
    "%dev está travada pelo arquivo %lock, mas %why. Apague-o (sudo rm %lock) e conecte de novo.");
const QString youngUnknownLock = QString::fromUtf8(
    "%dev está travada pelo arquivo %lock, que não indica o processo que a usa. Ele será tomado "
    "como abandonado quando tiver 30 segundos, daqui a %left s: conecte de novo então, ou "
    "apague-o (sudo rm %lock) se nenhum programa usa a porta.");
const QString oldUnknownLock = QString::fromUtf8(
    "%dev está travada pelo arquivo %lock, que não indica o processo que a usa e tem mais de 30 "
    "segundos, mas não pôde ser apagado. Apague-o (sudo rm %lock) e conecte de novo.");

bool privateMounts()
{
    return qgetenv("TARVEK_PRIVATE_MOUNTS") == "1";
}

// Sees whether anything opens a file (a device) from now on.
class OpenWatch {
public:
    explicit OpenWatch(const QString &path) : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        ::inotify_add_watch(fd, QFile::encodeName(path).constData(), IN_OPEN);
    }
    ~OpenWatch() { ::close(fd); }
    bool opened() const
    {
        char events[4096];
        return ::read(fd, events, sizeof events) > 0;
    }

private:
    int fd;
};

}  // namespace

class LockFileTest : public QObject {
    Q_OBJECT
private:
    LockScene scene;
    QTemporaryDir scratch;

    QString device() const { return scene.board->devicePath(); }
    // The check runs on a thread of its own, so that one that waits fails instead of hanging
    // the test: the window's thread would have frozen there. `unblock` ends such a wait.
    std::optional<OpenFailure> checkWithoutWaiting(const std::function<void()> &unblock,
                                                   bool &waited)
    {
        const QString port = device();
        return withoutWaiting([port] { return checkLockFiles(port, port); }, unblock, waited);
    }
    // The open itself, as the window and tarvek-cli make it: its refusal, or none.
    std::optional<OpenFailure> openWithoutWaiting(const std::function<void()> &unblock,
                                                  bool &waited)
    {
        const QString port = device();
        return withoutWaiting(
            [port]() -> std::optional<OpenFailure> {
                TLazSerial serial;
                serial.Device = port;
                try {
                    serial.OpenPort();
                } catch (const SerialOpenError &refused) {
                    OpenFailure failure;
                    failure.reason = refused.cause();
                    return failure;
                }
                return std::nullopt;
            },
            unblock, waited);
    }
    std::optional<OpenFailure>
    withoutWaiting(const std::function<std::optional<OpenFailure>()> &step,
                   const std::function<void()> &unblock, bool &waited)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::optional<OpenFailure> result;
        // A QThread: the port's notifiers need one.
        std::unique_ptr<QThread> check(QThread::create([&result, done, step] {
            result = step();
            *done = true;
        }));
        check->start();
        waited = !QTest::qWaitFor([&] { return done->load(); }, 3000);
        // It may wait more than once (the same file through two folder names).
        for (int tries = 0; waited && !done->load(); ++tries) {
            if (tries == 100)
                qFatal("the lock file check never returned");
            unblock();
            QTest::qWait(100);
        }
        check->wait();
        return result;
    }
    QString text(QString pattern, const QString &lock = QString()) const
    {
        return pattern.replace("%dev", device())
            .replace("%lock", lock)
            .replace("%pid", QString::number(scene.holder.processId()));
    }

private slots:
    void initTestCase()
    {
        if (!privateMounts())
            QSKIP("plants lock files, pipes and device nodes: run through private_mounts.sh");
        QVERIFY(scratch.isValid());
    }
    void init()
    {
        const QString why = scene.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(!qtLockFilePath(device()).isEmpty());
    }
    void cleanup() { scene.clear(); }

    // What is no lock file is never opened: a pipe would block every open of the port for
    // good, and opening a device resets the board behind it (or arms a watchdog). Where
    // QSerialPort looks, which would open it itself, it is named to the user; elsewhere it is
    // no business of this port.
    void whatIsNoLockFileIsNotOpened_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("libraryFolder");
        for (const char *kind : {"pipe", "link to another port", "device node", "large file"}) {
            QTest::addRow("%s, port library's folder", kind) << kind << true;
            QTest::addRow("%s, another folder", kind) << kind << false;
        }
    }
    void whatIsNoLockFileIsNotOpened()
    {
        QFETCH(QString, kind);
        QFETCH(bool, libraryFolder);
        const QString lock =
            libraryFolder ? qtLockFilePath(device()) : "/tmp/" + lockName(device());
        QVERIFY(!lock.startsWith("/tmp/") || !libraryFolder);
        const QByteArray native = QFile::encodeName(lock);
        scene.removeLater(lock);
        QString target = lock;
        std::function<void()> unblock = [] {};
        if (kind == "pipe") {
            QCOMPARE(::mkfifo(native.constData(), 0644), 0);
            unblock = [native] { ::close(::open(native.constData(), O_WRONLY | O_NONBLOCK)); };
        } else if (kind == "link to another port") {
            target = scene.other->devicePath();
            QVERIFY(QFile::link(target, lock));
            unblock = [this] { scene.other->send(QByteArray(4096, '\n')); };
        } else if (kind == "device node") {
            if (::geteuid() != 0)
                QSKIP("only root makes device nodes");
            QCOMPARE(::mknod(native.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);  // as null
        } else {
            QVERIFY(scene.plant(lock, QByteArray(1 << 20, '1')));
        }
        const OpenWatch watch(target);

        bool waited = false;
        const auto failure = checkWithoutWaiting(unblock, waited);
        QVERIFY2(!waited, "the check waited");
        QVERIFY2(kind == "large file" || !watch.opened(), "the check opened it");
        if (libraryFolder) {
            QVERIFY(failure);
            QCOMPARE(openFailureText(*failure), text(oddLock, lock));
        } else {
            QVERIFY2(!failure, qPrintable(failure ? openFailureText(*failure) : QString()));
        }
        QVERIFY(QFileInfo(lock).isSymLink() || QFileInfo::exists(lock));  // left where it was

        // The open: refused in the port library's folder, where the lock file would go, and
        // the port opened past what lies elsewhere; the thing itself neither opened nor removed.
        const auto opened = openWithoutWaiting(unblock, waited);
        QVERIFY2(!waited, "the open waited");
        QVERIFY2(kind == "large file" || !watch.opened(), "the open opened it");
        if (libraryFolder) {
            QVERIFY(opened);
            QCOMPARE(opened->reason, text(oddLock, lock));
        } else {
            QVERIFY2(!opened, qPrintable(opened ? opened->reason : QString()));
        }
        QVERIFY(QFileInfo(lock).isSymLink() || QFileInfo::exists(lock));
    }

    // A lock file that names no process is judged by its age, as every Qt program judges it:
    // the user learns which file it is and when it will count as abandoned; once it does, the
    // port opens (and the file is gone), unless it is another user's that may not be removed.
    void lockNamingNoProcess_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("age");
        QTest::addColumn<bool>("othersFile");
        for (const char *content : {"hello\n", "-1\n", "\n", ""}) {
            const QByteArray shown = QByteArray(content).replace("\n", "\\n");
            QTest::addRow("\"%s\", just written", shown.constData())
                << QByteArray(content) << 0 << false;
            QTest::addRow("\"%s\", 10 s old", shown.constData())
                << QByteArray(content) << 10 << false;
            QTest::addRow("\"%s\", a minute old", shown.constData())
                << QByteArray(content) << 60 << false;
        }
        QTest::newRow("another user's, a minute old") << QByteArray("hello\n") << 60 << true;
    }
    void lockNamingNoProcess()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, age);
        QFETCH(bool, othersFile);
        if (othersFile && ::geteuid() != 0)
            QSKIP("only root leaves a lock file of another user behind");
        const QString lock = qtLockFilePath(device());
        QVERIFY(scene.plant(lock, content));
        const QByteArray native = QFile::encodeName(lock);
        if (age > 0) {
            const timeval then[2] = {{::time(nullptr) - age, 0}, {::time(nullptr) - age, 0}};
            QCOMPARE(::utimes(native.constData(), then), 0);
        }

        TLazSerial serial;
        serial.Device = device();
        QString refusal;
        if (othersFile) {
            QCOMPARE(::setegid(kNobody), 0);
            QCOMPARE(::seteuid(kNobody), 0);
        }
        try {
            serial.OpenPort();
        } catch (const SerialOpenError &refused) {
            refusal = refused.cause();
        }
        if (othersFile) {
            QCOMPARE(::seteuid(0), 0);
            QCOMPARE(::setegid(0), 0);
        }
        if (othersFile) {
            QCOMPARE(refusal, text(oldUnknownLock, lock));
            QVERIFY(QFileInfo::exists(lock));
        } else if (age >= 30) {
            QVERIFY2(serial.Active(), qPrintable(refusal));
            QFile taken(lock);
            QVERIFY(taken.open(QIODevice::ReadOnly));
            QCOMPARE(taken.readLine().trimmed().toLongLong(), QCoreApplication::applicationPid());
        } else {
            QVERIFY(!serial.Active());
            // The seconds left, as the clock turned between the planting and the open.
            const QString now =
                text(youngUnknownLock, lock).replace("%left", QString::number(30 - age));
            const QString later =
                text(youngUnknownLock, lock).replace("%left", QString::number(29 - age));
            QVERIFY2(refusal == now || refusal == later, qPrintable(refusal));
            QCOMPARE(QFile(lock).size(), qint64(content.size()));
        }
    }

    // A lock file is judged by what it records, as QSerialPort's own lock does: one whose
    // holder cannot be running is removed, one of a live holder is respected.
    void lockThatLies_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("live");
        QTest::newRow("holder ended") << "ended" << false;
        QTest::newRow("this program's own process, UUCP form") << "own uucp" << false;
        QTest::newRow("this program's own process, QLockFile's form") << "own qt" << false;
        QTest::newRow("process number now of another program") << "recycled" << false;
        QTest::newRow("taken before this boot") << "other boot" << false;
        QTest::newRow("process number 4294967295") << "4294967295" << false;
        QTest::newRow("process number 4294967296") << "4294967296" << false;
        QTest::newRow("process number 4294967297") << "4294967297" << false;
        QTest::newRow("live holder, QLockFile's form") << "live qt" << true;
        QTest::newRow("live holder, 4 binary bytes") << "live binary" << true;
    }
    void lockThatLies()
    {
        QFETCH(QString, form);
        QFETCH(bool, live);
        const qint64 self = QCoreApplication::applicationPid();
        const QByteArray program =
            QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
        const qint64 sleeper = scene.startHolder();
        QVERIFY(sleeper > 0);
        QByteArray content;
        if (form == "ended") {
            content = uucpLock(endedProcessId());
        } else if (form == "own uucp") {
            content = uucpLock(self);
        } else if (form == "own qt") {
            content = qtLock(self, program, QSysInfo::bootUniqueId());
        } else if (form == "recycled") {
            content = qtLock(sleeper, "tarvek-cli", QSysInfo::bootUniqueId());
        } else if (form == "other boot") {
            content = qtLock(sleeper, "sleep", "5f0b1a54-0000-4000-8000-000000000000");
        } else if (form == "live qt") {
            content = qtLock(sleeper, "sleep", QSysInfo::bootUniqueId());
        } else if (form == "live binary") {
            const qint32 pid = qint32(sleeper);
            content = QByteArray(reinterpret_cast<const char *>(&pid), sizeof pid);
        } else {
            content = uucpLock(form.toLatin1());
        }
        const QString lock = qtLockFilePath(device());
        QVERIFY(scene.plant(lock, content));

        const auto failure = checkLockFiles(device(), device());
        if (live) {
            QVERIFY(failure);
            QCOMPARE(openFailureText(*failure), text(inUseBySleep));
        } else {
            QVERIFY2(!failure, qPrintable(failure ? openFailureText(*failure) : QString()));
        }
        QCOMPARE(QFileInfo::exists(lock), live);
    }

    // Another user's stale lock in the shared folder cannot be removed, by the tool or by
    // QSerialPort: the user is told which file it is and why it is stale, not "in use".
    void staleLockOfAnotherUser_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("why");
        QTest::newRow("holder ended")
            << "ended" << QString::fromUtf8("o programa que o criou já terminou");
        QTest::newRow("taken before this boot")
            << "other boot" << QString::fromUtf8("ele é de antes do último reinício do computador");
        QTest::newRow("process number past any")
            << "4294967295" << QString::fromUtf8("o processo que ele indica não pode existir");
    }
    void staleLockOfAnotherUser()
    {
        QFETCH(QString, form);
        QFETCH(QString, why);
        if (::geteuid() != 0)
            QSKIP("only root leaves a lock file of another user behind");
        QByteArray content;
        if (form == "ended") {
            content = qtLock(endedProcessId(), "tarvek-cli", QSysInfo::bootUniqueId());
        } else if (form == "other boot") {
            QVERIFY(scene.startHolder() > 0);
            content =
                qtLock(scene.holder.processId(), "sleep", "5f0b1a54-0000-4000-8000-000000000000");
        } else {
            content = uucpLock(form.toLatin1());
        }
        const QString lock = qtLockFilePath(device());
        QVERIFY(scene.plant(lock, content));  // root's, in the sticky lock folder

        // The device's owner looks, as "nobody" here.
        QCOMPARE(::setegid(kNobody), 0);
        QCOMPARE(::seteuid(kNobody), 0);
        const auto failure = checkLockFiles(device(), device());
        QCOMPARE(::seteuid(0), 0);
        QCOMPARE(::setegid(0), 0);

        QVERIFY(failure);
        QCOMPARE(openFailureText(*failure), text(QString(staleLock).replace("%why", why), lock));
        QVERIFY(QFileInfo::exists(lock));
    }

    // Only QSerialPort's own folder is cleaned: a stale lock file elsewhere blocks nothing,
    // and removing it would be removing in a folder that is none of the port's business.
    void staleLockElsewhereStays()
    {
        const QString lock = "/tmp/" + lockName(device());
        QVERIFY(qtLockFilePath(device()) != lock);
        QVERIFY(scene.plant(lock, uucpLock(endedProcessId())));
        QVERIFY(!checkLockFiles(device(), device()));
        QVERIFY(QFileInfo::exists(lock));
    }

    // A stale lock file is not removed through a folder link of another user's: they could
    // point it at another folder between the look and the removal.
    void staleLockBehindAnotherUsersFolderLinkStays()
    {
        if (::geteuid() != 0)
            QSKIP("only root mounts a /var of the test's own");
        // Only in the test's own mount namespace: there /var/lock becomes another user's link.
        QCOMPARE(::mount("tarvek-test", "/var", "tmpfs", 0, "mode=0755"), 0);
        const auto unmount = qScopeGuard([] { ::umount2("/var", MNT_DETACH); });
        QVERIFY(QDir().mkdir("/var/shared"));
        QCOMPARE(::chmod("/var/shared", 01777), 0);
        QVERIFY(QFile::link("/var/shared", "/var/lock"));
        QCOMPARE(::lchown("/var/lock", kNobody, kNobody), 0);
        const QString lock = qtLockFilePath(device());
        QCOMPARE(lock, "/var/lock/" + lockName(device()));

        QVERIFY(scene.plant(lock, uucpLock(endedProcessId())));
        const auto failure = checkLockFiles(device(), device());
        QVERIFY(failure);
        QCOMPARE(openFailureText(*failure),
                 text(QString(staleLock).replace(
                          "%why", QString::fromUtf8("o programa que o criou já terminou")),
                      lock));
        QVERIFY(QFileInfo::exists(lock));
    }

    // In a folder anyone may write, a lock file is a claim anyone can make: it holds the port
    // only when its owner runs the process it names (or root wrote it). One that is honoured
    // in a temporary folder, where nobody looks for lock files, is named in the message.
    void lockInAFolderAnyoneMayWrite_data()
    {
        QTest::addColumn<QString>("folder");  // "temporary" (/tmp) or "lock" (QSerialPort's)
        QTest::addColumn<QString>("names");   // "init" or "holder" (a process of the tester's)
        QTest::addColumn<bool>("honoured");
        QTest::newRow("/tmp, another user's naming init") << "temporary"
                                                          << "init" << false;
        QTest::newRow("/tmp, naming its owner's process") << "temporary"
                                                          << "holder" << true;
        QTest::newRow("lock folder, another user's naming init") << "lock"
                                                                 << "init" << false;
        QTest::newRow("lock folder, naming its owner's process") << "lock"
                                                                 << "holder" << true;
    }
    void lockInAFolderAnyoneMayWrite()
    {
        QFETCH(QString, folder);
        QFETCH(QString, names);
        QFETCH(bool, honoured);
        const QString lock =
            folder == "temporary" ? "/tmp/" + lockName(device()) : qtLockFilePath(device());
        qint64 pid = 1;
        if (names == "holder")
            QVERIFY((pid = scene.startHolder()) > 0);
        QVERIFY(scene.plant(lock, uucpLock(pid)));
        // As root the claim is another user's file; as anyone else it is the tester's own.
        if (names == "init" && ::geteuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(lock).constData(), kNobody, kNobody), 0);

        const auto failure = checkLockFiles(device(), device());
        if (!honoured) {
            // Not honoured; and only root may remove another user's file from a sticky folder.
            if (failure)
                QCOMPARE(openFailureText(*failure),
                         text(QString(staleLock).replace(
                                  "%why",
                                  QString::fromUtf8("ele é de outro usuário, e não do "
                                                    "dono do processo que ele indica")),
                              lock));
            else
                QCOMPARE(QFileInfo::exists(lock), folder == "temporary");
            return;
        }
        QVERIFY(failure);
        const QString held = folder == "temporary"
            ? QString::fromUtf8("%dev está em uso por outro programa (sleep, processo %pid), "
                                "segundo o arquivo de trava %lock. Feche-o e conecte de novo.")
            : inUseBySleep;
        QCOMPARE(openFailureText(*failure), text(held, lock));
        QVERIFY(QFileInfo::exists(lock));
    }

    // What a killed lock step left beside the lock file ("LCK..NAME.tmp.PID.N") goes with the
    // next open, when it is provably the tool's: this user's, its process ended or it old.
    void leftoversOfAKilledLockStep_data()
    {
        QTest::addColumn<QString>("process");  // "ended", "running"
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("othersFile");  // root only
        QTest::addColumn<bool>("asFolder");    // a killed removal's folder, its file inside
        QTest::addColumn<bool>("removed");
        QTest::newRow("its process ended") << "ended" << 0 << false << false << true;
        QTest::newRow("its process runs") << "running" << 0 << false << false << false;
        QTest::newRow("its process runs, an hour old")
            << "running" << 3600 << false << false << true;
        QTest::newRow("another user's, its process ended")
            << "ended" << 0 << true << false << false;
        QTest::newRow("a removal's folder, its process ended")
            << "ended" << 0 << false << true << true;
        QTest::newRow("a removal's folder, another user's file in it")
            << "ended" << 0 << true << true << false;
    }
    void leftoversOfAKilledLockStep()
    {
        QFETCH(QString, process);
        QFETCH(int, ageSeconds);
        QFETCH(bool, othersFile);
        QFETCH(bool, asFolder);
        QFETCH(bool, removed);
        if (othersFile && ::geteuid() != 0)
            QSKIP("only root makes a file that belongs to another user");
        const qint64 pid = process == "ended" ? endedProcessId() : scene.startHolder();
        QVERIFY(pid > 0);
        const QString left =
            qtLockFilePath(device()) + ".tmp." + QString::number(pid) + ".2718281828";
        const QString file = asFolder ? left + "/lock" : left;
        if (asFolder)
            QCOMPARE(::mkdir(QFile::encodeName(left).constData(), 0700), 0);
        const auto removeFolder = qScopeGuard([&] {
            ::unlink(QFile::encodeName(file).constData());
            ::rmdir(QFile::encodeName(left).constData());
        });
        QVERIFY(scene.plant(file, uucpLock(endedProcessId())));
        const QByteArray native = QFile::encodeName(file);
        if (othersFile)
            QCOMPARE(::chown(native.constData(), kNobody, kNobody), 0);
        const timeval then[2] = {{::time(nullptr) - ageSeconds, 0},
                                 {::time(nullptr) - ageSeconds, 0}};
        QCOMPARE(::utimes(native.constData(), then), 0);

        TLazSerial port;
        port.Device = device();
        port.OpenPort();
        QVERIFY(port.Active());
        port.ClosePort();
        QCOMPARE(QFileInfo::exists(file), !removed);
        QCOMPARE(QFileInfo::exists(left), !removed);
        QVERIFY(!QFileInfo::exists(qtLockFilePath(device())));  // and its own lock went too
    }

    // A port named through a link (as /dev/serial/by-id/... are) is the device it names: a
    // live lock of that device holds it, and the open locks the device.
    void portNamedThroughALink()
    {
        const QString link = scratch.filePath("usb-VELMORA_1-if00-port0");
        QFile::remove(link);
        QVERIFY(QFile::link(device(), link));
        QVERIFY(scene.startHolder() > 0);
        const QString lock = qtLockFilePath(device());
        QVERIFY(scene.plant(lock, uucpLock(scene.holder.processId())));

        TLazSerial port;
        port.Device = link;
        try {
            port.OpenPort();
            QFAIL("opened a port that another program holds");
        } catch (const SerialOpenError &failure) {
            QCOMPARE(failure.cause(),
                     QString(inUseBySleep)
                         .replace("%dev", link)
                         .replace("%pid", QString::number(scene.holder.processId())));
        }

        scene.holder.kill();
        scene.holder.waitForFinished();
        ::unlink(QFile::encodeName(lock).constData());
        port.OpenPort();
        QVERIFY(port.Active());
        QFile taken(lock);
        QVERIFY2(taken.open(QIODevice::ReadOnly), "the device's own lock file was not taken");
        QCOMPARE(taken.readLine().trimmed().toLongLong(), QCoreApplication::applicationPid());
        port.ClosePort();
    }
};

QTEST_GUILESS_MAIN(LockFileTest)
#include "lock_file_test.moc"
