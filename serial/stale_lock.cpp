#include "serial/stale_lock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// The kernel's PID_MAX_LIMIT: no process has a larger number. A larger one would wrap in
// kill()'s pid_t, and -1 there means every process.
constexpr qint64 kPidLimit = 4194304;
// Lock files hold a line or five; anything larger is none.
constexpr off_t kLockSizeLimit = 1024;
// A lock step takes a moment; a file of its own left for this long was left by a killed one.
constexpr qint64 kLeftoverAgeSeconds = 600;

// The folders QSerialPort looks in for lock files, in its order; other programs share them.
QStringList lockFolders()
{
    return {QStringLiteral("/var/lock"),
            QStringLiteral("/etc/locks"),
            QStringLiteral("/var/spool/locks"),
            QStringLiteral("/var/spool/uucp"),
            QStringLiteral("/tmp"),
            QStringLiteral("/var/tmp"),
            QStringLiteral("/var/lock/lockdev"),
            QStringLiteral("/run/lock"),
            QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
}

bool processAlive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// QLockFile records the file name of the program that took the lock: a live process of that
// number that runs another program got the number after the holder had ended.
bool runsProgram(qint64 pid, const QString &recorded)
{
    const QString program = programOf(pid);
    if (!program.isEmpty())
        return program == recorded;
    // Another user's process: the kernel shows everyone the first 15 bytes of its name.
    const QByteArray comm = commOf(pid);
    return comm.isEmpty() || comm == recorded.toUtf8().left(15);
}

// A program writes its lock file itself, as the user it runs as (or as root). In a folder
// where anyone may write (/tmp, /run/lock), a file of another user's that names a process
// is no one's lock but a claim: anybody could name init there and hold every port. When the
// process's owner cannot be seen (/proc hides it), the file is believed.
bool writtenByHolder(const LockFile &lock)
{
    if (lock.info.st_uid == 0)
        return true;
    struct stat process;
    const QByteArray path = "/proc/" + QByteArray::number(lock.pid);
    return ::stat(path.constData(), &process) != 0 || process.st_uid == lock.info.st_uid;
}

// What a lock file says of its holder. UUCP programs write the PID in ten ASCII characters,
// older ones as 4 binary bytes, QLockFile "PID\nprogram\nhost\nmachine id\nboot id\n".
void judge(LockFile &lock)
{
    const QByteArray &content = lock.content;
    const QList<QByteArray> lines = content.split('\n');
    const QByteArray first = lines.value(0).trimmed();
    const bool number = !first.isEmpty()
        && std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; });
    qint64 pid = 0;
    if (number) {
        pid = first.size() > 10 ? kPidLimit + 1 : first.toLongLong();
    } else if (content.size() == 4) {
        qint32 binary;
        std::memcpy(&binary, content.constData(), sizeof binary);
        pid = binary;
    } else {
        lock.state = LockFile::Unreadable;
        return;
    }
    const bool binary = !number;
    const QByteArray host = binary ? QByteArray() : lines.value(2).trimmed();
    if (!host.isEmpty() && QString::fromUtf8(host) != QSysInfo::machineHostName()) {
        lock.state = LockFile::Foreign;
        return;
    }
    lock.pid = pid;
    lock.appName = binary ? QString() : QString::fromUtf8(lines.value(1).trimmed());
    const QByteArray machine = binary ? QByteArray() : lines.value(3).trimmed();
    const QByteArray boot = binary ? QByteArray() : lines.value(4).trimmed();

    lock.state = LockFile::Stale;
    if (pid <= 0 || pid > kPidLimit)
        lock.staleness = LockStaleness::NoSuchProcess;
    else if (!boot.isEmpty() && (machine.isEmpty() || machine == QSysInfo::machineUniqueId())
             && boot != QSysInfo::bootUniqueId())
        lock.staleness = LockStaleness::EarlierBoot;
    else if (pid == QCoreApplication::applicationPid())
        lock.staleness = LockStaleness::OwnProcess;  // this program holds no lock before it opens
    else if (!processAlive(pid) || (!lock.appName.isEmpty() && !runsProgram(pid, lock.appName)))
        lock.staleness = LockStaleness::HolderEnded;
    else if (lock.anyoneMayWrite && !writtenByHolder(lock))
        lock.staleness = LockStaleness::NotTheHolders;
    else
        lock.state = LockFile::Live;
}

// Opens `name` in `folder` for reading only if it is a regular file, and holds the file's
// status in `info`; -1 otherwise. A handle that only names the file comes first: the file it
// names cannot be swapped, and only once it is known to be a regular file is it opened for its
// contents, through the same handle. A pipe would block, and opening a device resets the board
// behind it.
int openRegular(int folder, const QByteArray &name, struct stat &info)
{
#ifdef O_PATH
    const int named = ::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (named < 0)
        return -1;
    const OpenDescriptor held(named);
    if (::fstat(named, &info) != 0)
        return -1;
    if (!S_ISREG(info.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    // Without /proc, the name once more, as safely as it goes without it.
    const QByteArray again = "/proc/self/fd/" + QByteArray::number(named);
    const int fd = ::open(again.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT)
        return fd;
#endif
    return ::openat(folder, name.constData(),
                    O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
}

// Renames `from` in one folder to `to` in another (or the same) only where nothing stands at
// `to`.
bool moveWithoutReplacing(int fromFolder, const QByteArray &from, int toFolder,
                          const QByteArray &to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(fromFolder, from.constData(), toFolder, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // A file system without it: the place is checked to be free, in a folder only we may
    // write to or under a name nobody else could have known.
    struct stat info;
    if (::fstatat(toFolder, to.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return false;
    return ::renameat(fromFolder, from.constData(), toFolder, to.constData()) == 0;
}

// A folder of our own, that only we may enter, made in `folder` under `name`: -1 when it
// cannot be made.
int makePrivateFolder(int folder, const QByteArray &name)
{
    if (::mkdirat(folder, name.constData(), 0700) != 0)
        return -1;
    const int made =
        ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    // Swapped for another folder in the moment between (where others may rename in the
    // folder): not ours, not used.
    if (made >= 0 && ::fstat(made, &info) == 0 && info.st_uid == ::geteuid()
        && (info.st_mode & 0077) == 0)
        return made;
    if (made >= 0)
        ::close(made);
    return -1;
}

const char kAsideEntry[] = "lock";

}  // namespace

QString lockFileName(const QString &location)
{
    QString name = location.startsWith(QLatin1String("/dev/")) ? location.mid(5) : location;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QLatin1String("LCK..") + name;
}

QString libraryLockFolder(const QString &name)
{
    for (const QString &folder : lockFolders()) {
        const QByteArray path = QFile::encodeName(folder);
        if (::access(path.constData(), R_OK) != 0)
            continue;
        struct stat info;
        const QByteArray lock = QFile::encodeName(folder + QLatin1Char('/') + name);
        if (::stat(lock.constData(), &info) == 0 || ::access(path.constData(), W_OK) == 0)
            return folder;
    }
    return QString();
}

QString programOf(qint64 pid)
{
    QString program = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (program.endsWith(QLatin1String(" (deleted)")))
        program.chop(10);
    return QFileInfo(program).fileName();
}

QByteArray commOf(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
}

LockFile readLock(int folder, const QString &folderPath, const QString &name, int judgedIn)
{
    LockFile lock;
    lock.path = folderPath + QLatin1Char('/') + name;
    const QByteArray entry = QFile::encodeName(name);
    struct stat folderInfo;
    lock.anyoneMayWrite = ::fstat(judgedIn >= 0 ? judgedIn : folder, &folderInfo) == 0
        && (folderInfo.st_mode & S_IWOTH);
    lock.inTemporaryFolder = folderPath == QLatin1String("/tmp")
        || folderPath == QLatin1String("/var/tmp")
        || folderPath == QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    struct stat seen;
    if (::fstatat(folder, entry.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        lock.state = errno == ENOENT ? LockFile::Absent : LockFile::Unreadable;
        return lock;
    }
    lock.info = seen;
    lock.state = LockFile::Odd;
    if (!S_ISREG(seen.st_mode) || seen.st_size > kLockSizeLimit)
        return lock;
    const OpenDescriptor file(openRegular(folder, entry, lock.info));
    if (file.fd < 0) {
        lock.state = errno == ENOENT ? LockFile::Absent
            : errno == ELOOP         ? LockFile::Odd
                                     : LockFile::Unreadable;
        return lock;
    }
    // Swapped for something else since the look?
    if (::fstat(file.fd, &lock.info) != 0 || !S_ISREG(lock.info.st_mode)
        || lock.info.st_size > kLockSizeLimit)
        return lock;
    lock.content.resize(kLockSizeLimit + 1);
    const ssize_t length = ::pread(file.fd, lock.content.data(), size_t(lock.content.size()), 0);
    if (length < 0 || length > kLockSizeLimit) {
        lock.state = length < 0 ? LockFile::Unreadable : LockFile::Odd;
        return lock;
    }
    lock.content.truncate(length);
    judge(lock);
    return lock;
}

QList<LockFile> lockFilesOf(const QString &location)
{
    QList<LockFile> locks;
    const QString name = lockFileName(location);
    for (const QString &folder : lockFolders()) {
        const OpenDescriptor opened(
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (opened.fd < 0)
            continue;
        const LockFile lock = readLock(opened.fd, folder, name);
        if (lock.state != LockFile::Absent)
            locks << lock;
    }
    return locks;
}

bool removeStale(const QString &folderPath, const LockFile &judged)
{
    const QByteArray folderName = QFile::encodeName(folderPath);
    const uid_t me = ::geteuid();
    struct stat link;
    if (::lstat(folderName.constData(), &link) != 0
        || (S_ISLNK(link.st_mode) && link.st_uid != 0 && link.st_uid != me))
        return false;
    const OpenDescriptor folder(::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat folderInfo;
    if (folder.fd < 0 || ::fstat(folder.fd, &folderInfo) != 0
        || (folderInfo.st_uid != 0 && folderInfo.st_uid != me))
        return false;
    return removeIfSame(folder.fd, QFile::encodeName(QFileInfo(judged.path).fileName()),
                        [&](const LockFile &now) {
                            return now.state == judged.state && sameFile(now.info, judged.info)
                                && now.content == judged.content;
                        });
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QByteArray asideName(const QByteArray &name)
{
    return name + ".tmp." + QByteArray::number(qint64(::getpid())) + '.'
        + QByteArray::number(QRandomGenerator::global()->generate());
}

bool removeIfSame(int folder, const QByteArray &name,
                  const std::function<bool(const LockFile &)> &same)
{
    // Taken away from its name first, replacing nothing, into a folder of our own that nobody
    // else may enter: from then on the file there is the one looked at, and nobody can swap it
    // (in a sticky folder a file's owner could still rename over any name beside it).
    const QByteArray aside = asideName(name);
    const int own = makePrivateFolder(folder, aside);
    if (own < 0)
        return false;
    bool removed = false;
    if (moveWithoutReplacing(folder, name, own, kAsideEntry)) {
        const LockFile now = readLock(own, QString(), QLatin1String(kAsideEntry), folder);
        if (now.state != LockFile::Absent && same(now))
            removed = ::unlinkat(own, kAsideEntry, 0) == 0;
        // Someone else's file, put at the name meanwhile: back where it was, unless the name
        // has been taken again since, when it stays aside rather than replace anything.
        else
            (void)moveWithoutReplacing(own, kAsideEntry, folder, name);
    }
    ::close(own);
    (void)::unlinkat(folder, aside.constData(), AT_REMOVEDIR);  // only once it is empty
    return removed;
}

void removeLockLeftovers(int folder, const QByteArray &name)
{
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!entries) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    const QByteArray start = name + ".tmp.";
    const qint64 now = qint64(::time(nullptr));
    QList<QByteArray> gone;
    int looked = 0;
    while (const dirent *entry = ::readdir(entries)) {
        if (++looked > 100000)
            break;
        const QByteArray found(entry->d_name);
        if (!found.startsWith(start))
            continue;
        // "PID.NUMBER", digits only.
        const QList<QByteArray> parts = found.mid(start.size()).split('.');
        bool pidOk = false, numberOk = false;
        const qint64 pid = parts.value(0).toLongLong(&pidOk);
        parts.value(1).toULongLong(&numberOk);
        if (parts.size() != 2 || !pidOk || !numberOk || pid <= 0)
            continue;
        struct stat info;
        if (::fstatat(folder, found.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
            || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) || info.st_uid != ::geteuid()
            || info.st_size > kLockSizeLimit * (S_ISDIR(info.st_mode) ? 64 : 1))
            continue;
        const bool ended = pid != qint64(::getpid()) && pid <= kPidLimit
            && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
        if (ended || now - qint64(info.st_mtime) > kLeftoverAgeSeconds)
            gone << found;
    }
    ::closedir(entries);
    for (const QByteArray &found : std::as_const(gone)) {
        struct stat judged;
        if (::fstatat(folder, found.constData(), &judged, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(judged.st_mode)) {
            // A removal killed half-way: the file it held is ours to remove only if it is
            // ours; another user's stays there (and the folder with it).
            const int own = ::openat(folder, found.constData(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat inside, opened;
            if (own >= 0 && ::fstat(own, &opened) == 0 && sameFile(opened, judged)
                && ::fstatat(own, kAsideEntry, &inside, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG(inside.st_mode) && inside.st_uid == ::geteuid())
                (void)::unlinkat(own, kAsideEntry, 0);
            if (own >= 0)
                ::close(own);
            (void)::unlinkat(folder, found.constData(), AT_REMOVEDIR);
            continue;
        }
        (void)removeIfSame(folder, found, [&](const LockFile &now) {
            return sameFile(now.info, judged) && now.info.st_uid == ::geteuid();
        });
    }
}

int secondsUntilAbandoned(const LockFile &lock)
{
    const qint64 age = qint64(::time(nullptr)) - qint64(lock.info.st_mtime);
    return int(
        qBound(qint64(0), qint64(kUnknownLockAgeSeconds) - age, qint64(kUnknownLockAgeSeconds)));
}
