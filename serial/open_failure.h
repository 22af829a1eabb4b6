#pragma once

#include "serial/lock_staleness.h"

#include <QSerialPort>
#include <QString>
#include <optional>

// Why a serial port could not be opened, as far as the system can tell.
struct OpenFailure {
    // StaleLock: a lock file in the way whose holder is known not to run, and that we may not
    // remove. OddLock: something at the lock file's name that is no lock file (a pipe, a link).
    // UnknownLock: a lock file that names no process of this machine, judged by its age.
    // NoCircuit: a UART's name that the kernel keeps with no UART behind it. NotResponding:
    // a device that fails every request (an input/output error).
    enum Kind {
        NoPermission,
        InUse,
        Gone,
        Other,
        StaleLock,
        OddLock,
        UnknownLock,
        NoCircuit,
        NotResponding
    };

    Kind kind = Other;
    QString device;       // as the port list shows it: "/dev/ttyUSB0", "COM3"
    QString group;        // NoPermission: the device's group, when it may read and write it
    QString user;         // NoPermission: the login name of whoever runs the tool
    QString processName;  // InUse: the program a lock file names; empty when unknown
    qint64 pid = 0;       // InUse: its process number; 0 when unknown
    QString reason;       // Other: the system's own words
    // StaleLock, OddLock, UnknownLock: its path; InUse: the lock file, when it is in a
    // temporary folder (/tmp), where the user would not look for one
    QString lockFile;
    LockStaleness staleness = LockStaleness::HolderEnded;  // StaleLock: how it is known
    // UnknownLock: seconds until it counts as abandoned; 0 when it does but may not be removed.
    int secondsLeft = 0;
};

// The line that tells the user why, in the user interface's language.
QString openFailureText(const OpenFailure &failure);

#ifdef Q_OS_WIN
// Looks at the device after QSerialPort refused to open it. `location` is the path that was
// opened, `device` the name the user chose.
OpenFailure diagnoseOpenFailure(const QString &device, const QString &location,
                                QSerialPort::SerialPortError error, const QString &errorString);
#endif

// Windows' reading of a refused open, decided on every system so that it can be tested where
// the refusals cannot be made: "access denied" is another program's hold while the port is
// still in the system's port list (`listed`), and a device caught in the middle of its removal
// once it has left it.
OpenFailure diagnoseWindowsOpenFailure(const QString &device, QSerialPort::SerialPortError error,
                                       const QString &errorString, bool listed);

// Looks at the lock files of `location` before it is opened: removes a stale one from the folder
// that QSerialPort locks in, where the user may, and tells of a live process that holds one or
// of a lock file in the way. Never waits: pipes, devices and links are not opened.
std::optional<OpenFailure> checkLockFiles(const QString &device, const QString &location);

#ifndef Q_OS_WIN
#include <sys/stat.h>

// The lock file of a port, held by this process until release() or destruction, which remove
// it only while it is still the very file that was created.
class PortLock {
public:
    PortLock() = default;
    ~PortLock() { release(); }
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;

    bool held() const { return m_folder >= 0; }
    QString path() const { return m_path; }
    void release();

private:
    friend std::optional<OpenFailure> lockPort(const QString &, const QString &, PortLock &);
    int m_folder = -1;  // the folder, opened: its name may be swapped, this stays
    QString m_path;
    QByteArray m_name;
    struct stat m_made {};
};

// Takes the lock file of `location` in the folder QSerialPort locks in, atomically: it is
// created complete under another name and linked to its own, which fails, following nothing,
// whenever anything at all stands there. What stands there is then judged without being
// opened as anything but a regular file, and a stale lock removed, as checkLockFiles does.
std::optional<OpenFailure> lockPort(const QString &device, const QString &location, PortLock &lock);

// Why the open of `location`, or a request to it just after, failed with this errno. The
// kernel's tree under `sysRoot` tells a UART without its circuit.
OpenFailure openErrorFailure(const QString &device, const QString &location, int error,
                             const QString &sysRoot = QStringLiteral("/sys"));
#endif

// The device that a port's path names, links followed, as QSerialPort should open and lock it:
// /dev/serial/by-id/... and the device it points to are one port. The path itself when it
// names nothing. On Windows the device path of the name (WindowsDevicePath).
QString deviceBehind(const QString &location);
