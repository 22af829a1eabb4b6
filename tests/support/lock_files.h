#pragma once

// Where QSerialPort keeps a device's lock file, and lock files as other programs write them, as
// the tests that plant lock files need them.

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QSysInfo>

// "LCK.." and the device's name below /dev, slashes turned into underscores.
inline QString lockName(const QString &device)
{
    QString name = device.startsWith("/dev/") ? device.mid(5) : device;
    return "LCK.." + name.replace('/', '_');
}

// The first folder of QSerialPort's list that can be read and written; empty when none can.
inline QString qtLockFilePath(const QString &device)
{
    const QStringList folders{"/var/lock",
                              "/etc/locks",
                              "/var/spool/locks",
                              "/var/spool/uucp",
                              "/tmp",
                              "/var/tmp",
                              "/var/lock/lockdev",
                              "/run/lock",
                              QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
    for (const QString &folder : folders) {
        const QFileInfo info(folder);
        if (info.isReadable() && info.isWritable())
            return folder + "/" + lockName(device);
    }
    return QString();
}

// A lock file as UUCP programs write it: the process number in ten characters, then a line end.
inline QByteArray uucpLock(const QByteArray &pid)
{
    return pid.rightJustified(10, ' ') + "\n";
}
inline QByteArray uucpLock(qint64 pid)
{
    return uucpLock(QByteArray::number(pid));
}

// A lock file as QLockFile writes it, on this host: the process, its program, the host, the
// machine and the boot it was taken in. Without a boot, the three lines older Qt programs write.
inline QByteArray qtLock(qint64 pid, const QByteArray &program, const QByteArray &boot = {})
{
    const QByteArray lines = QByteArray::number(pid) + "\n" + program + "\n"
        + QSysInfo::machineHostName().toUtf8() + "\n";
    return boot.isEmpty() ? lines : lines + QSysInfo::machineUniqueId() + "\n" + boot + "\n";
}

// The number of a process that has ended: one that a lock file's holder once had.
inline qint64 endedProcessId()
{
    QProcess ended;
    ended.start("true");
    if (!ended.waitForStarted())
        qFatal("could not run true: %s", qPrintable(ended.errorString()));
    const qint64 pid = ended.processId();  // known only while it runs
    if (!ended.waitForFinished())
        qFatal("true never ended: %s", qPrintable(ended.errorString()));
    return pid;
}
