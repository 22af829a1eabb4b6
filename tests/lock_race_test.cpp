// A local user races tarvek-cli for the port's lock file name. While root reads the simulated
// board again and again, "nobody" keeps putting at that name, in the shared lock folder, what
// is no lock file: a pipe, a link to another board's port, a folder, a file without a process
// number. Whatever stands there at whatever moment, no read may hang, open the other board's
// port (on real hardware that open restarts the board behind it), or remove what it did not
// create. Runs in a mount namespace of its own (private_mounts.sh), as root, for
// TARVEK_RACE_SECONDS (20 by default).

#include "fake_board.h"
#include "support/lock_files.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;
// A read of the simulated board takes well under a second, and gives up waiting for its
// greeting after kAnswerSeconds; one that has not ended by kHangMs waits for something that
// will not come.
constexpr int kAnswerSeconds = 3;
constexpr int kHangMs = 8000;

bool privateMounts()
{
    return qgetenv("TARVEK_PRIVATE_MOUNTS") == "1";
}

// What the racer did, where both processes see it.
struct RaceCounts {
    std::atomic<long> planted{0};
    std::atomic<long> takenAway{0};  // a plant of its own removed by someone else
    std::atomic<bool> stop{false};
};

// The racer's loop, in a child process that has become "nobody". System calls only.
[[noreturn]] void race(RaceCounts *counts, const QByteArray &lock, const QByteArray &otherPort,
                       const QByteArray &pipeElsewhere)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        ::_exit(2);
    const char *name = lock.constData();
    unsigned kind = 0;
    while (!counts->stop.load()) {
        bool made = false;
        switch (kind++ % 6) {
        case 0:
            made = ::mkfifo(name, 0666) == 0;
            break;
        case 1:
            made = ::symlink(otherPort.constData(), name) == 0;
            break;
        case 2:
            made = ::mkdir(name, 0777) == 0;
            break;
        case 3:
            made = ::symlink(pipeElsewhere.constData(), name) == 0;
            break;
        case 4:
        case 5: {
            // A file that names no process; once empty, once with a word.
            const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
            if (fd >= 0) {
                if (kind % 6 == 0 && ::write(fd, "hello\n", 6) != 6)
                    ::_exit(3);
                ::close(fd);
                made = true;
            }
            break;
        }
        }
        if (!made) {
            ::usleep(50);
            continue;
        }
        counts->planted++;
        // Bursts with the name hardly ever free; flickers, where it comes and goes faster than
        // a read looks and takes; spells with it mostly free, in which reads get through.
        timespec clock;
        ::clock_gettime(CLOCK_MONOTONIC, &clock);
        const long phase = (clock.tv_nsec / 200000000) % 5;
        const unsigned spread = kind * 7919;
        const unsigned dwell = phase == 0 ? 200 + spread % 3000 : 30 + spread % 300;
        const unsigned gap = phase == 0 ? 0 : phase < 4 ? 30 + spread % 600 : 2000 + spread % 8000;
        struct stat plant;
        ::lstat(name, &plant);
        ::usleep(dwell);
        struct stat now;
        if (::lstat(name, &now) != 0 || now.st_ino != plant.st_ino) {
            counts->takenAway++;
            continue;
        }
        if (S_ISDIR(now.st_mode))
            ::rmdir(name);
        else
            ::unlink(name);
        if (gap > 0)
            ::usleep(gap);
    }
    ::_exit(0);
}

}  // namespace

class LockRaceTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!privateMounts())
            QSKIP("plants pipes and links in the lock folder: run through private_mounts.sh");
        if (::geteuid() != 0)
            QSKIP("races root against another user");
    }

    void plantedLockNamesNeitherHangNorOpenAnotherPort()
    {
        FakeBoard board;  // the port asked for
        FakeBoard other;  // another board on the same machine, never to be opened
        QVERIFY2(board.isValid(), qPrintable(board.errorString()));
        QVERIFY2(other.isValid(), qPrintable(other.errorString()));
        const QString lock = qtLockFilePath(board.devicePath());
        QVERIFY(!lock.isEmpty());
        const QByteArray pipeElsewhere = "/tmp/tarvek-race-pipe";
        ::unlink(pipeElsewhere.constData());
        QCOMPARE(::mkfifo(pipeElsewhere.constData(), 0666), 0);

        // Every open of the other board's port from now on, whoever makes it.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(
            ::inotify_add_watch(watch, QFile::encodeName(other.devicePath()).constData(), IN_OPEN)
            >= 0);
        int foreignOpens = 0;
        const auto countForeignOpens = [&] {
            char events[4096];
            ssize_t length;
            while ((length = ::read(watch, events, sizeof events)) > 0) {
                for (ssize_t at = 0; at < length;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                    ++foreignOpens;
                    at += ssize_t(sizeof(inotify_event) + event->len);
                }
            }
        };

        void *shared = ::mmap(nullptr, sizeof(RaceCounts), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        QVERIFY(shared != MAP_FAILED);
        auto *counts = new (shared) RaceCounts;
        const pid_t racer = ::fork();
        QVERIFY(racer >= 0);
        if (racer == 0)
            race(counts, QFile::encodeName(lock), QFile::encodeName(other.devicePath()),
                 pipeElsewhere);

        bool ok = qEnvironmentVariableIsSet("TARVEK_RACE_SECONDS");
        const int seconds = ok ? qEnvironmentVariableIntValue("TARVEK_RACE_SECONDS", &ok) : 20;
        QElapsedTimer elapsed;
        elapsed.start();
        int runs = 0, hangs = 0, read = 0, refused = 0;
        QStringList refusals;
        while (elapsed.elapsed() < qint64(seconds) * 1000) {
            QProcess cli;
            QSignalSpy finished(&cli, &QProcess::finished);
            cli.start(TARVEK_CLI,
                      {"read", board.devicePath(), "--timeout", QString::number(kAnswerSeconds)});
            ++runs;
            if (!cli.waitForStarted(kHangMs) || !finished.wait(kHangMs)) {
                ++hangs;
                QFile wchan(QStringLiteral("/proc/%1/wchan").arg(cli.processId()));
                QFile stack(QStringLiteral("/proc/%1/stack").arg(cli.processId()));
                wchan.open(QIODevice::ReadOnly);
                stack.open(QIODevice::ReadOnly);
                qInfo("hung in %s:\n%s", wchan.readAll().constData(), stack.readAll().constData());
                cli.kill();
                cli.waitForFinished();
            } else if (cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0) {
                ++read;
            } else {
                ++refused;
                const QString why = QString::fromUtf8(cli.readAllStandardError()).trimmed();
                if (refusals.size() < 5 && !refusals.contains(why))
                    refusals << why;
            }
            // The board sees the port closed before the next read opens it again.
            QVERIFY(QTest::qWaitFor([&] { return !board.isPeerOpen(); }, kHangMs));
            countForeignOpens();
        }
        counts->stop = true;
        int status = 0;
        ::waitpid(racer, &status, 0);
        ::unlink(pipeElsewhere.constData());
        ::unlink(QFile::encodeName(lock).constData());
        ::rmdir(QFile::encodeName(lock).constData());
        QTest::qWait(50);
        countForeignOpens();
        ::close(watch);

        qInfo("%d runs in %d s: %d read the board, %d refused, %d hung, %d opened the other "
              "board's port; %ld names planted, %ld of them removed by the tool",
              runs, seconds, read, refused, hangs, foreignOpens, counts->planted.load(),
              counts->takenAway.load());
        for (const QString &why : std::as_const(refusals))
            qInfo("refused: %s", qPrintable(why));
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY(counts->planted.load() > runs);  // it did race
        QVERIFY(read > 0);
        QCOMPARE(hangs, 0);
        QCOMPARE(foreignOpens, 0);
        QCOMPARE(counts->takenAway.load(), 0L);
        ::munmap(shared, sizeof(RaceCounts));
    }
};

QTEST_GUILESS_MAIN(LockRaceTest)
#include "lock_race_test.moc"
