// A local user races tarvek-cli for the names it opens and removes. While root reads the
// simulated board again and again, "nobody" keeps putting at the port's lock file name, in the
// shared lock folder, what is no lock file: a pipe, a link to another board's port, a folder,
// a file without a process number. Whatever stands there at whatever moment, no read may hang,
// open the other board's port (on real hardware that open restarts the board behind it), or
// remove what it did not create. The same user swaps a settings file that root loads for a
// link to the other board's port, and a stale lock file that root is about to remove for a
// live lock of its own. Runs in a mount namespace of its own (private_mounts.sh), as root, for
// TARVEK_RACE_SECONDS (20 by default) each. TARVEK_CLI names another tarvek-cli to race.

#include "fake_board.h"
#include "support/lock_files.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <functional>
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

QString cliUnderTest()
{
    const QString given = qEnvironmentVariable("TARVEK_CLI");
    return given.isEmpty() ? QStringLiteral(TARVEK_CLI) : given;
}

int raceSeconds()
{
    bool ok = qEnvironmentVariableIsSet("TARVEK_RACE_SECONDS");
    const int seconds = ok ? qEnvironmentVariableIntValue("TARVEK_RACE_SECONDS", &ok) : 20;
    return ok ? seconds : 20;
}

// Every open of a device from now on, whoever makes it.
class OpenWatch {
public:
    explicit OpenWatch(const QString &path) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        m_ok = m_fd >= 0
            && ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN) >= 0;
    }
    ~OpenWatch() { ::close(m_fd); }
    bool ok() const { return m_ok; }
    int count()
    {
        char events[4096];
        ssize_t length;
        while ((length = ::read(m_fd, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                ++m_opens;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_opens;
    }

private:
    int m_fd;
    bool m_ok = false;
    int m_opens = 0;
};

// What a racer did, where both processes see it.
struct SwapCounts {
    std::atomic<long> swaps{0};
    std::atomic<long> liveRemoved{0};  // its live lock file, removed by someone else
    std::atomic<long> liveMoved{0};    // its live lock file, no longer at its name nor removed
    std::atomic<bool> stop{false};
};

// Runs tarvek-cli once, the event loop running meanwhile (the simulated board answers from it):
// its exit status, or -1 when it outlasted kHangMs and was killed (a hang).
int runCli(const QStringList &arguments)
{
    QProcess cli;
    QSignalSpy finished(&cli, &QProcess::finished);
    cli.start(cliUnderTest(), arguments);
    if (!cli.waitForStarted(kHangMs) || !finished.wait(kHangMs)) {
        cli.kill();
        cli.waitForFinished();
        return -1;
    }
    return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : 256;
}

// Runs `race` in a child process that has become "nobody", with counts both processes see;
// the child's number, or -1.
pid_t startAsNobody(SwapCounts *&counts, const std::function<void(SwapCounts *)> &race)
{
    void *shared = ::mmap(nullptr, sizeof(SwapCounts), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return -1;
    counts = new (shared) SwapCounts;
    const pid_t racer = ::fork();
    if (racer != 0)
        return racer;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        ::_exit(2);
    race(counts);
    ::_exit(0);
}

// Exchanges a settings file and a link to another board's port, as fast as it goes.
[[noreturn]] void swapFileAndLink(SwapCounts *counts, const QByteArray &file,
                                  const QByteArray &link)
{
    while (!counts->stop.load()) {
        if (::renameat2(AT_FDCWD, file.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE)
            == 0)
            counts->swaps++;
    }
    ::_exit(0);
}

// Plants a stale lock file at the port's lock name, and as soon as root has read it the third
// time (the look, the judgement, the removal's look) renames a live lock of its own over it:
// over the name itself, or every other time over the name root has just moved the stale file
// to, when it saw one appear beside it.
[[noreturn]] void swapStaleForLive(SwapCounts *counts, const QByteArray &lock)
{
    const QByteArray live = lock + ".live";
    const QByteArray liveContent = QByteArray::number(qint64(::getpid())) + '\n';
    const qsizetype slash = lock.lastIndexOf('/');
    const QByteArray folder = lock.left(slash);
    const QByteArray asidePrefix = lock.mid(slash + 1) + ".tmp.";
    for (unsigned cycle = 0; !counts->stop.load(); ++cycle) {
        // A process number that no process can have: stale, whoever reads it.
        const int stale = ::open(lock.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
        if (stale < 0) {
            ::unlink(lock.constData());
            ::usleep(100);
            continue;
        }
        if (::write(stale, "9999999\n", 8) != 8)
            ::_exit(3);
        ::close(stale);
        const int held = ::open(live.constData(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
        if (held < 0
            || ::write(held, liveContent.constData(), size_t(liveContent.size()))
                != liveContent.size())
            ::_exit(4);
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const int onFile = ::inotify_add_watch(watch, lock.constData(), IN_OPEN);
        ::inotify_add_watch(watch, folder.constData(), IN_CREATE | IN_MOVED_TO);
        int opens = 0;
        QByteArray aside;
        timespec start, now;
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        bool swapped = false;
        QByteArray target = lock;
        while (!counts->stop.load()) {
            alignas(inotify_event) char events[4096];
            const ssize_t length = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; length > 0 && at < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                if (event->wd == onFile && (event->mask & IN_OPEN))
                    ++opens;
                else if (event->len > 0 && QByteArray(event->name).startsWith(asidePrefix))
                    aside = folder + '/' + QByteArray(event->name);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
            if (opens >= 3) {
                if (cycle % 2 == 1 && !aside.isEmpty()) {
                    struct stat there;
                    target = ::lstat(aside.constData(), &there) == 0 && S_ISDIR(there.st_mode)
                        ? aside + "/lock"
                        : aside;
                }
                swapped = ::rename(live.constData(), target.constData()) == 0;
                break;
            }
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec >= 1)
                break;
        }
        ::close(watch);
        struct stat mine;
        ::fstat(held, &mine);
        if (swapped) {
            counts->swaps++;
            ::usleep(20000);
            struct stat there, after;
            ::fstat(held, &after);
            if (after.st_nlink == 0)
                counts->liveRemoved++;
            else if (::lstat(target.constData(), &there) != 0 || there.st_ino != mine.st_ino)
                counts->liveMoved++;
        }
        // Whatever of its own stands at the names goes, and nothing else.
        for (const QByteArray &name : {lock, target}) {
            struct stat there;
            if (::lstat(name.constData(), &there) == 0 && there.st_uid == kNobody
                && !S_ISDIR(there.st_mode))
                ::unlink(name.constData());
        }
        ::unlink(live.constData());
        ::close(held);
    }
    ::_exit(0);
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

        OpenWatch watch(other.devicePath());
        QVERIFY(watch.ok());

        void *shared = ::mmap(nullptr, sizeof(RaceCounts), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        QVERIFY(shared != MAP_FAILED);
        auto *counts = new (shared) RaceCounts;
        const pid_t racer = ::fork();
        QVERIFY(racer >= 0);
        if (racer == 0)
            race(counts, QFile::encodeName(lock), QFile::encodeName(other.devicePath()),
                 pipeElsewhere);

        const int seconds = raceSeconds();
        QElapsedTimer elapsed;
        elapsed.start();
        int runs = 0, hangs = 0, read = 0, refused = 0;
        QStringList refusals;
        while (elapsed.elapsed() < qint64(seconds) * 1000) {
            QProcess cli;
            QSignalSpy finished(&cli, &QProcess::finished);
            cli.start(cliUnderTest(),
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
            watch.count();
        }
        counts->stop = true;
        int status = 0;
        ::waitpid(racer, &status, 0);
        ::unlink(pipeElsewhere.constData());
        ::unlink(QFile::encodeName(lock).constData());
        ::rmdir(QFile::encodeName(lock).constData());
        QTest::qWait(50);
        const int foreignOpens = watch.count();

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

    // Root loads a settings file from a folder of another user's, who keeps exchanging it for
    // a link to the other board's port: the file is judged by what was opened, never by its
    // name, so the port is never opened.
    void aSwappedSettingsFileNeverOpensAPort()
    {
        FakeBoard other;
        QVERIFY2(other.isValid(), qPrintable(other.errorString()));
        const QByteArray folder = "/tmp/tarvek-race-share";
        const QByteArray file = folder + "/s.bk", link = folder + "/s.lnk";
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
        QCOMPARE(::chown(folder.constData(), kNobody, kNobody), 0);
        OpenWatch watch(other.devicePath());
        QVERIFY(watch.ok());

        SwapCounts *counts = nullptr;
        const pid_t racer = startAsNobody(counts, [&](SwapCounts *shared) {
            const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0 || ::write(fd, FakeBoard::defaultConfig.constData(), 32) != 32
                || ::symlink(QFile::encodeName(other.devicePath()).constData(), link.constData())
                    != 0)
                ::_exit(3);
            ::close(fd);
            swapFileAndLink(shared, file, link);
        });
        QVERIFY(racer > 0);

        QElapsedTimer elapsed;
        elapsed.start();
        int runs = 0, loaded = 0, hangs = 0;
        while (elapsed.elapsed() < qint64(raceSeconds()) * 1000) {
            // show and diff: the file alone, without a board.
            const int status = runCli(runs++ % 2 == 0 ? QStringList{"show", QString::fromUtf8(file)}
                                                      : QStringList{"diff", QString::fromUtf8(file),
                                                                    QString::fromUtf8(file)});
            hangs += status < 0;
            loaded += status == 0;
            watch.count();
        }
        counts->stop = true;
        int status = 0;
        ::waitpid(racer, &status, 0);
        ::unlink(file.constData());
        ::unlink(link.constData());
        ::rmdir(folder.constData());
        QTest::qWait(50);
        const int foreignOpens = watch.count();
        qInfo("%d runs in %d s: %d loaded the file, %d hung, %d opened the other board's port; "
              "%ld swaps",
              runs, raceSeconds(), loaded, hangs, foreignOpens, counts->swaps.load());
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY(counts->swaps.load() > runs);  // it did race
        QVERIFY(loaded > 0);
        QCOMPARE(hangs, 0);
        QCOMPARE(foreignOpens, 0);
        ::munmap(counts, sizeof(SwapCounts));
    }

    // Root removes a stale lock file of another user's; right after root has looked at it for
    // the last time, the user renames a live lock of its own over it. Only the file judged
    // goes: the live lock stays, and the port is not opened while it stands.
    void aStaleLockSwappedForALiveOneStays()
    {
        FakeBoard board;
        QVERIFY2(board.isValid(), qPrintable(board.errorString()));
        const QString lock = qtLockFilePath(board.devicePath());
        QVERIFY(!lock.isEmpty());

        SwapCounts *counts = nullptr;
        const pid_t racer = startAsNobody(
            counts, [&](SwapCounts *shared) { swapStaleForLive(shared, QFile::encodeName(lock)); });
        QVERIFY(racer > 0);

        QElapsedTimer elapsed;
        elapsed.start();
        int runs = 0, read = 0, hangs = 0;
        while (elapsed.elapsed() < qint64(raceSeconds()) * 1000) {
            const int status = runCli({"read", board.devicePath(), "--timeout", "2"});
            ++runs;
            hangs += status < 0;
            read += status == 0;
            QVERIFY(QTest::qWaitFor([&] { return !board.isPeerOpen(); }, kHangMs));
        }
        counts->stop = true;
        int status = 0;
        ::waitpid(racer, &status, 0);
        ::unlink(QFile::encodeName(lock).constData());
        qInfo("%d runs in %d s: %d read the board, %d hung; %ld live locks put over stale ones, "
              "%ld of them removed by the tool, %ld moved away",
              runs, raceSeconds(), read, hangs, counts->swaps.load(), counts->liveRemoved.load(),
              counts->liveMoved.load());
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY(counts->swaps.load() > 0);  // it did race
        QCOMPARE(hangs, 0);
        QCOMPARE(counts->liveRemoved.load(), 0L);
        QCOMPARE(counts->liveMoved.load(), 0L);
        ::munmap(counts, sizeof(SwapCounts));
    }
};

QTEST_GUILESS_MAIN(LockRaceTest)
#include "lock_race_test.moc"
