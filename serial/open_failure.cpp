#include "serial/open_failure.h"

#include "serial/port_enumeration.h"

#include <QFileInfo>

#ifndef Q_OS_WIN
#include "serial/stale_lock.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The path as it can be pasted into a shell.
QString shellQuoted(const QString &path)
{
    static const QString plain =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./+,:@%");
    for (const QChar c : path) {
        if (!plain.contains(c)) {
            QString quoted = path;
            quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
            return QLatin1Char('\'') + quoted + QLatin1Char('\'');
        }
    }
    return path;
}

}  // namespace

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
        if (!failure.lockFile.isEmpty() && failure.pid > 0)
            return QString::fromUtf8("%1 está em uso por outro programa (%2, processo %3), "
                                     "segundo o arquivo de trava %4. Feche-o e conecte de novo.")
                .arg(failure.device,
                     failure.processName.isEmpty() ? QStringLiteral("?") : failure.processName,
                     QString::number(failure.pid), failure.lockFile);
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
    case OpenFailure::StaleLock: {
        const char *why = "o programa que o criou já terminou";
        if (failure.staleness == LockStaleness::OwnProcess)
            why = "o processo que ele indica é este mesmo programa";
        else if (failure.staleness == LockStaleness::EarlierBoot)
            why = "ele é de antes do último reinício do computador";
        else if (failure.staleness == LockStaleness::NoSuchProcess)
            why = "o processo que ele indica não pode existir";
        else if (failure.staleness == LockStaleness::NotTheHolders)
            why = "ele é de outro usuário, e não do dono do processo que ele indica";
        return QString::fromUtf8("%1 está travada pelo arquivo %2, mas %3. Apague-o (sudo rm %4) "
                                 "e conecte de novo.")
            .arg(failure.device, failure.lockFile, QString::fromUtf8(why),
                 shellQuoted(failure.lockFile));
    }
    case OpenFailure::OddLock:
        return QString::fromUtf8("%1 está travada por %2, que não é um arquivo de trava. Apague-o "
                                 "(sudo rm %3) e conecte de novo.")
            .arg(failure.device, failure.lockFile, shellQuoted(failure.lockFile));
    case OpenFailure::UnknownLock:
        if (failure.secondsLeft > 0)
            return QString::fromUtf8("%1 está travada pelo arquivo %2, que não indica o processo "
                                     "que a usa. Ele será tomado como abandonado quando tiver %3 "
                                     "segundos, daqui a %4 s: conecte de novo então, ou apague-o "
                                     "(sudo rm %5) se nenhum programa usa a porta.")
                .arg(failure.device, failure.lockFile)
                .arg(kUnknownLockAgeSeconds)
                .arg(failure.secondsLeft)
                .arg(shellQuoted(failure.lockFile));
        return QString::fromUtf8("%1 está travada pelo arquivo %2, que não indica o processo que "
                                 "a usa e tem mais de %3 segundos, mas não pôde ser apagado. "
                                 "Apague-o (sudo rm %4) e conecte de novo.")
            .arg(failure.device, failure.lockFile)
            .arg(kUnknownLockAgeSeconds)
            .arg(shellQuoted(failure.lockFile));
    case OpenFailure::NoCircuit:
        return QString::fromUtf8("%1 não é uma porta de verdade: o sistema reserva esse nome, mas "
                                 "não há nenhum circuito serial por trás dele (erro de entrada e "
                                 "saída). Escolha a porta do adaptador USB, em geral /dev/ttyUSB0 "
                                 "ou /dev/ttyACM0.")
            .arg(failure.device);
    case OpenFailure::NotResponding:
        return QString::fromUtf8("%1 não responde (erro de entrada e saída): o adaptador pode ter "
                                 "sido desconectado ou estar com defeito. Desconecte-o, conecte-o "
                                 "de novo e tente outra vez.")
            .arg(failure.device);
    case OpenFailure::Other:
        break;
    }
    return failure.device + QLatin1String(": ") + failure.reason;
}

OpenFailure diagnoseWindowsOpenFailure(const QString &device, QSerialPort::SerialPortError error,
                                       const QString &errorString, bool listed)
{
    OpenFailure failure;
    failure.device = device;
    switch (error) {
    case QSerialPort::PermissionError:
        // Windows opens a port for one program at a time and answers "access denied" to the
        // next; a driver whose device is being removed answers the same.
        failure.kind = listed ? OpenFailure::InUse : OpenFailure::Gone;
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

#ifdef Q_OS_WIN

OpenFailure diagnoseOpenFailure(const QString &device, const QString &location,
                                QSerialPort::SerialPortError error, const QString &errorString)
{
    // The port list holds a port while its device is present; names are compared as Windows
    // opens them.
    bool listed = false;
    const QString wanted = WindowsDevicePath(location);
    for (const QString &name : PortNames(ListSerialPorts())) {
        if (WindowsDevicePath(name).compare(wanted, Qt::CaseInsensitive) == 0) {
            listed = true;
            break;
        }
    }
    return diagnoseWindowsOpenFailure(device, error, errorString, listed);
}

std::optional<OpenFailure> checkLockFiles(const QString &, const QString &)
{
    // Windows keeps no lock files: opening a port is exclusive by itself.
    return std::nullopt;
}

QString deviceBehind(const QString &location)
{
    // Qt prefixes only names that start with an upper-case "COM".
    return WindowsDevicePath(location);
}

#else

namespace {

QString processName(const LockFile &lock)
{
    const QString name = QString::fromLocal8Bit(commOf(lock.pid));
    if (!name.isEmpty()) {
        // The kernel keeps 15 characters of the name; the program's file, when we may see
        // it, has all of them.
        const QString program = programOf(lock.pid);
        if (name.size() == 15 && program.startsWith(name))
            return program;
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
        if (lock.state == LockFile::Live) {
            OpenFailure failure;
            failure.kind = OpenFailure::InUse;
            failure.device = device;
            failure.pid = lock.pid;
            failure.processName = processName(lock);
            // A temporary folder is no place the user would look for a lock: the file is named.
            if (lock.inTemporaryFolder)
                failure.lockFile = lock.path;
            return failure;
        }
    }
    return std::nullopt;
}

// The kernel lists every UART name it reserves; one whose type is "unknown" (0) has nothing
// behind it, and answers every request with an input/output error.
bool uartWithoutCircuit(const QString &location, const QString &sysRoot)
{
    const QString name = QFileInfo(location).fileName();
    if (name.isEmpty() || !location.startsWith(QLatin1String("/dev/")))
        return false;
    QFile type(sysRoot + QLatin1String("/class/tty/") + name + QLatin1String("/type"));
    if (!type.open(QIODevice::ReadOnly))
        return false;
    return type.read(16).trimmed() == "0";
}

}  // namespace

OpenFailure openErrorFailure(const QString &device, const QString &location, int error,
                             const QString &sysRoot)
{
    OpenFailure failure;
    failure.device = device;
    struct stat info;
    const bool exists = ::stat(QFile::encodeName(location).constData(), &info) == 0;
    if ((error == EIO || error == ENXIO) && uartWithoutCircuit(location, sysRoot)) {
        failure.kind = OpenFailure::NoCircuit;
        return failure;
    }
    switch (error) {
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
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
        failure.kind = OpenFailure::Gone;
        break;
    case EIO:
        failure.kind = OpenFailure::NotResponding;
        break;
    default:
        failure.reason = qt_error_string(error);
        break;
    }
    return failure;
}

std::optional<OpenFailure> checkLockFiles(const QString &device, const QString &location)
{
    // A live holder's lock counts in any folder, as other programs may keep theirs elsewhere.
    if (const auto held = heldBy(device, lockFilesOf(location)))
        return held;

    // The port's own lock file goes where QSerialPort keeps it, so that Qt programs and this
    // one see each other's: there must be nothing there but a lock file, or none.
    const QString name = lockFileName(location);
    const QString folder = libraryLockFolder(name);
    if (folder.isEmpty())
        return std::nullopt;
    const OpenDescriptor opened(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.fd < 0)
        return std::nullopt;
    const LockFile lock = readLock(opened.fd, folder, name);
    OpenFailure failure;
    failure.device = device;
    failure.lockFile = lock.path;
    switch (lock.state) {
    case LockFile::Odd:
        failure.kind = OpenFailure::OddLock;
        return failure;
    case LockFile::Stale:
        if (removeStale(folder, lock))
            return std::nullopt;
        // Another user's file in a shared folder stays, and QSerialPort could not remove it
        // either: the user learns which file it is.
        failure.kind = OpenFailure::StaleLock;
        failure.staleness = lock.staleness;
        return failure;
    case LockFile::Live:  // appeared since the first look
        return heldBy(device, {lock});
    case LockFile::Unreadable:
    case LockFile::Foreign: {
        const int left = secondsUntilAbandoned(lock);
        if (left == 0 && removeStale(folder, lock))
            return std::nullopt;
        failure.kind = OpenFailure::UnknownLock;
        failure.secondsLeft = left;
        return failure;
    }
    case LockFile::Absent:
        break;
    }
    return std::nullopt;
}

void PortLock::release()
{
    if (m_folder < 0)
        return;
    // Ours to remove only while it is the file we created, whoever may rename things in the
    // folder: the removal looks at the file it takes away, not at the name.
    const struct stat made = m_made;
    (void)removeIfSame(m_folder, m_name,
                       [&made](const LockFile &now) { return sameFile(now.info, made); });
    ::close(m_folder);
    m_folder = -1;
    m_path.clear();
}

namespace {

// What QLockFile writes, so that Qt programs and UUCP ones (which read the first line) alike
// know who holds the port.
QByteArray lockContent()
{
    const qint64 pid = ::getpid();
    QString program = programOf(pid);
    if (program.isEmpty() && QCoreApplication::instance())
        program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return QByteArray::number(pid) + '\n' + program.toUtf8() + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n'
        + QSysInfo::bootUniqueId() + '\n';
}

bool writeAll(int fd, const QByteArray &content)
{
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Puts a complete lock file at `name`, or nothing: 0, or the errno (EEXIST when anything at
// all stands at the name). `made` receives the file's status.
int createLock(int folder, const QByteArray &name, const QByteArray &content, struct stat &made)
{
#ifdef O_TMPFILE
    // A file without a name until it is whole: a kill leaves nothing behind.
    const int unnamed = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (unnamed >= 0) {
        const OpenDescriptor file(unnamed);
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(unnamed);
        if (::fchmod(unnamed, 0644) != 0 || !writeAll(unnamed, content)
            || ::fstat(unnamed, &made) != 0)
            return errno ? errno : EIO;
        if (::linkat(AT_FDCWD, self.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != ENOENT)  // without /proc, the named way below
            return errno;
    }
#endif
    // A name of our own beside it, created where nothing stands, then linked.
    for (int tries = 0; tries < 8; ++tries) {
        const QByteArray temporary = name + ".tmp." + QByteArray::number(::getpid()) + '.'
            + QByteArray::number(QRandomGenerator::global()->generate());
        const int fd = ::openat(folder, temporary.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        const OpenDescriptor file(fd);
        int error = 0;
        if (::fchmod(fd, 0644) != 0 || !writeAll(fd, content) || ::fstat(fd, &made) != 0)
            error = errno ? errno : EIO;
        else if (::linkat(folder, temporary.constData(), folder, name.constData(), 0) != 0)
            error = errno;
        ::unlinkat(folder, temporary.constData(), 0);
        return error;
    }
    return EEXIST;
}

}  // namespace

std::optional<OpenFailure> lockPort(const QString &device, const QString &location, PortLock &lock)
{
    lock.release();
    const QString name = lockFileName(location);
    const QByteArray entry = QFile::encodeName(name);
    const QByteArray content = lockContent();
    OpenFailure failure;
    failure.device = device;
    // Whatever is put at the name between the look and the link makes the link fail and is
    // looked at in turn; a name that keeps changing is refused.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (const auto refused = checkLockFiles(device, location))
            return refused;
        const QString folder = libraryLockFolder(name);
        if (folder.isEmpty()) {
            failure.reason =
                QString::fromUtf8("nenhuma pasta de travas (/var/lock) aceita o arquivo de trava");
            return failure;
        }
        const int opened =
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (opened < 0) {
            failure.reason = folder + QLatin1String(": ") + qt_error_string(errno);
            return failure;
        }
        // What a killed lock step of ours left goes first.
        removeLockLeftovers(opened, entry);
        struct stat made;
        const int error = createLock(opened, entry, content, made);
        if (error == 0) {
            lock.m_folder = opened;
            lock.m_path = folder + QLatin1Char('/') + name;
            lock.m_name = entry;
            lock.m_made = made;
            return std::nullopt;
        }
        ::close(opened);
        if (error != EEXIST) {
            failure.reason =
                folder + QLatin1Char('/') + name + QLatin1String(": ") + qt_error_string(error);
            return failure;
        }
    }
    failure.kind = OpenFailure::OddLock;
    failure.lockFile = libraryLockFolder(name) + QLatin1Char('/') + name;
    return failure;
}

QString deviceBehind(const QString &location)
{
    const QString device = QFileInfo(location).canonicalFilePath();
    return device.isEmpty() ? location : device;
}

#endif
