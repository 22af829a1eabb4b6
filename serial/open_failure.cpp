#include "serial/open_failure.h"

#ifndef Q_OS_WIN
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString openFailureText(const OpenFailure &failure)
{
    switch (failure.kind) {
    case OpenFailure::NoPermission:
        if (failure.user.isEmpty())
            return QString::fromUtf8("Sem permissão para abrir %1.").arg(failure.device);
        if (failure.group.isEmpty())
            return QString::fromUtf8("Sem permissão para abrir %1: as permissões do dispositivo "
                                     "não deixam o usuário %2 usá-lo.")
                .arg(failure.device, failure.user);
        return QString::fromUtf8("Sem permissão para abrir %1. Adicione seu usuário ao grupo %2 "
                                 "(sudo usermod -aG %2 %3) e entre de novo na sessão.")
            .arg(failure.device, failure.group, failure.user);
    case OpenFailure::InUse:
        if (failure.processName.isEmpty() || failure.pid <= 0)
            return QString::fromUtf8(
                       "%1 está em uso por outro programa. Feche-o e conecte de novo.")
                .arg(failure.device);
        return QString::fromUtf8("%1 está em uso por outro programa (%2, processo %3). Feche-o e "
                                 "conecte de novo.")
            .arg(failure.device, failure.processName, QString::number(failure.pid));
    case OpenFailure::Gone:
        return QString::fromUtf8("%1 não existe mais. Verifique se o cabo está conectado.")
            .arg(failure.device);
    case OpenFailure::Other:
        break;
    }
    return failure.device + QLatin1String(": ") + failure.reason;
}

#ifdef Q_OS_WIN

OpenFailure diagnoseOpenFailure(const QString &device, const QString &,
                                QSerialPort::SerialPortError error, const QString &errorString)
{
    OpenFailure failure;
    failure.device = device;
    switch (error) {
    case QSerialPort::PermissionError:
        // Windows answers "access denied" while another program holds the port.
        failure.kind = OpenFailure::InUse;
        break;
    case QSerialPort::DeviceNotFoundError:
        failure.kind = OpenFailure::Gone;
        break;
    default:
        failure.reason = errorString;
        break;
    }
    return failure;
}

std::optional<OpenFailure> checkLockFiles(const QString &, const QString &)
{
    // Windows keeps no lock files: opening a port is exclusive by itself.
    return std::nullopt;
}

#else

namespace {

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

QString lockFileName(const QString &location)
{
    QString name = location.startsWith(QLatin1String("/dev/")) ? location.mid(5) : location;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QLatin1String("LCK..") + name;
}

struct LockFile {
    QString path;
    qint64 pid = 0;   // 0: written by another host, or in a form we cannot read
    QString appName;  // only QLockFile's form names the program
};

// QLockFile writes "pid\nappname\nhostname\n", UUCP programs the pid in ten ASCII characters.
LockFile readLockFile(const QString &path)
{
    LockFile lock;
    lock.path = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lock;
    const QList<QByteArray> lines = file.read(4096).split('\n');
    bool isNumber = false;
    const qint64 pid = lines.value(0).trimmed().toLongLong(&isNumber);
    const QByteArray host = lines.value(2).trimmed();
    if (!host.isEmpty() && QString::fromUtf8(host) != QSysInfo::machineHostName())
        return lock;
    if (isNumber && pid > 0)
        lock.pid = pid;
    lock.appName = QString::fromUtf8(lines.value(1).trimmed());
    return lock;
}

QList<LockFile> lockFilesOf(const QString &location)
{
    QList<LockFile> locks;
    const QString name = lockFileName(location);
    for (const QString &folder : lockFolders()) {
        const QString path = folder + QLatin1Char('/') + name;
        if (QFileInfo::exists(path))
            locks << readLockFile(path);
    }
    return locks;
}

bool processAlive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

bool lockHeld(const LockFile &lock)
{
    // No guess at a reused process number from the program's name: QLockFile records the
    // application's display name, which need not be the executable's.
    return lock.pid > 0 && processAlive(lock.pid);
}

QString processName(const LockFile &lock)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(lock.pid));
    if (comm.open(QIODevice::ReadOnly)) {
        const QString name = QString::fromLocal8Bit(comm.readAll().trimmed());
        // The kernel keeps 15 characters of the name; the program's file, when we may see
        // it, has all of them.
        const QString program =
            QFileInfo(QFileInfo(QStringLiteral("/proc/%1/exe").arg(lock.pid)).symLinkTarget())
                .fileName();
        if (name.size() == 15 && program.startsWith(name))
            return program;
        if (!name.isEmpty())
            return name;
    }
    return QFileInfo(lock.appName).fileName();
}

QString groupName(gid_t gid)
{
    const group *entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString();
}

QString loginName()
{
    const passwd *entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

std::optional<OpenFailure> heldBy(const QString &device, const QList<LockFile> &locks)
{
    for (const LockFile &lock : locks) {
        if (lockHeld(lock)) {
            OpenFailure failure;
            failure.kind = OpenFailure::InUse;
            failure.device = device;
            failure.pid = lock.pid;
            failure.processName = processName(lock);
            return failure;
        }
    }
    return std::nullopt;
}

}  // namespace

OpenFailure diagnoseOpenFailure(const QString &device, const QString &location,
                                QSerialPort::SerialPortError error, const QString &errorString)
{
    OpenFailure failure;
    failure.device = device;
    const QByteArray path = QFile::encodeName(location);

    struct stat info;
    const bool exists = ::stat(path.constData(), &info) == 0;
    if (!exists && (errno == ENOENT || errno == ENOTDIR)) {
        failure.kind = OpenFailure::Gone;
        return failure;
    }

    const QList<LockFile> locks = lockFilesOf(location);
    if (const auto held = heldBy(device, locks))
        return *held;

    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        // The device itself lets us in: QSerialPort stopped at a lock file it takes for live,
        // or at setting the line up.
        if (error == QSerialPort::PermissionError && !locks.isEmpty())
            failure.kind = OpenFailure::InUse;
        else
            failure.reason = errorString;
        return failure;
    }
    const int openError = errno;
    switch (openError) {
    case EACCES:
    case EPERM:
        failure.kind = OpenFailure::NoPermission;
        // A group is worth joining only when it may read and write the device.
        if (exists && (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
            failure.group = groupName(info.st_gid);
        failure.user = loginName();
        break;
    case EBUSY:
        failure.kind = OpenFailure::InUse;
        break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        failure.kind = OpenFailure::Gone;
        break;
    default:
        failure.reason = qt_error_string(openError);
        break;
    }
    return failure;
}

std::optional<OpenFailure> checkLockFiles(const QString &device, const QString &location)
{
    // QLockFile takes a lock file it cannot read, or one younger than half a minute, for live;
    // and one without a program name (UUCP's) for stale even while its process runs.
    const QList<LockFile> locks = lockFilesOf(location);
    for (const LockFile &lock : locks) {
        if (lock.pid > 0 && !lockHeld(lock))
            QFile::remove(lock.path);  // another user's file in a sticky folder stays; so be it
    }
    return heldBy(device, locks);
}

#endif
