#pragma once

// Where QSerialPort keeps a device's lock file, as the tests that plant lock files need it.

#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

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
