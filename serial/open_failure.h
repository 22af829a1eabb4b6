#pragma once

#include <QSerialPort>
#include <QString>
#include <optional>

// Why a serial port could not be opened, as far as the system can tell.
struct OpenFailure {
    enum Kind { NoPermission, InUse, Gone, Other };

    Kind kind = Other;
    QString device;       // as the port list shows it: "/dev/ttyUSB0", "COM3"
    QString group;        // NoPermission: the device's group, when it may read and write it
    QString user;         // NoPermission: the login name of whoever runs the tool
    QString processName;  // InUse: the program a lock file names; empty when unknown
    qint64 pid = 0;       // InUse: its process number; 0 when unknown
    QString reason;       // Other: the system's own words
};

// The line that tells the user why, in the user interface's language.
QString openFailureText(const OpenFailure &failure);

// Looks at the device after QSerialPort refused to open it. `location` is the path that was
// opened, `device` the name the user chose.
OpenFailure diagnoseOpenFailure(const QString &device, const QString &location,
                                QSerialPort::SerialPortError error, const QString &errorString);

// Looks at the lock files of `location` before it is opened: removes those whose process has
// ended, where the user may, and tells of a live process that holds one.
std::optional<OpenFailure> checkLockFiles(const QString &device, const QString &location);
