#pragma once

// The lock files of serial ports, as UUCP programs and QLockFile write them in the folders
// QSerialPort shares with them: where a port's lock file goes, what one says of its holder, and
// whether that holder is known not to run, so that its file may be removed. Nothing here opens
// anything at a lock file's name but a regular file: a pipe would block, and opening a serial
// device that a link names resets the board behind it.

#include "serial/lock_staleness.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>

// A file descriptor, closed with its holder.
class OpenDescriptor {
public:
    explicit OpenDescriptor(int fd) : fd(fd) {}
    ~OpenDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    OpenDescriptor(const OpenDescriptor &) = delete;
    OpenDescriptor &operator=(const OpenDescriptor &) = delete;
    const int fd;
};

// A lock file as it was found, and judged.
struct LockFile {
    // Unreadable: a regular file we may not read or whose form we do not know; Foreign: written
    // on another host. QSerialPort judges both by their age.
    enum State { Absent, Unreadable, Odd, Foreign, Live, Stale };

    State state = Absent;
    QString path;
    qint64 pid = 0;
    QString appName;  // only QLockFile's form names the program
    LockStaleness staleness = LockStaleness::HolderEnded;
    struct stat info {};
    QByteArray content;
    bool anyoneMayWrite = false;     // found in a folder where anyone may write (/tmp)
    bool inTemporaryFolder = false;  // /tmp, /var/tmp: no lock folder, but QSerialPort's list
};

// The name of the lock file of the port at `location`: "LCK.." and its name below /dev, with
// its slashes made underscores.
QString lockFileName(const QString &location);

// The folder QSerialPort itself locks the port in, by its own rule: the first of its list that
// may be read, and either holds the lock file `name` already or may be written. Empty when none.
QString libraryLockFolder(const QString &name);

// Reads and judges the lock file `name` in an opened folder, by the rules of that folder or of
// `judgedIn` (the folder it was found in, when it has been moved aside). Never waits.
LockFile readLock(int folder, const QString &folderPath, const QString &name, int judgedIn = -1);

// The lock files of `location` in every folder QSerialPort looks in, in its order.
QList<LockFile> lockFilesOf(const QString &location);

// Removes a stale (or abandoned) lock file only while it is still the very file that was
// judged, as it was judged, in a folder of root's or ours not reached through another user's
// link: whoever swaps the folder or the file meanwhile cannot have a live program's lock
// removed.
bool removeStale(const QString &folderPath, const LockFile &judged);

// Removes the entry `name` of an opened folder only if it is still a file that `same` accepts
// when looked at, and leaves anything else where it was: the very file judged, not whatever a
// user renames to its name meanwhile. The entry is first moved, without replacing anything,
// into a folder of our own beside it ("NAME.tmp.PID.NUMBER/", which only we may enter), and
// judged there.
bool removeIfSame(int folder, const QByteArray &name,
                  const std::function<bool(const LockFile &)> &same);
bool sameFile(const struct stat &a, const struct stat &b);

// Removes what a killed lock step or removal of this user's left beside the lock file `name`
// ("NAME.tmp.PID.NUMBER", a file or a folder) once its process has ended, or once it is ten
// minutes old.
void removeLockLeftovers(int folder, const QByteArray &name);

// A lock file that names no process (Unreadable, Foreign) is judged by its age, as QLockFile
// judges it: the seconds until it counts as abandoned, 0 once it does.
int secondsUntilAbandoned(const LockFile &lock);

// The file name of the program that process `pid` runs; empty when it cannot be seen.
QString programOf(qint64 pid);

// The kernel's record of the name of process `pid` (its first 15 bytes), which everyone sees.
QByteArray commOf(qint64 pid);
#endif
