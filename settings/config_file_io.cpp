#include "settings/config_file_io.h"

#include <QDir>

#ifdef Q_OS_UNIX
#include <QByteArrayList>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#else
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#endif

namespace {

// Only the first 32 bytes mean anything; a page is plenty and keeps a huge file from stalling
// the tool or filling memory.
constexpr qint64 kReadLimit = 4096;

// Stray bytes of a name that is no UTF-8 ride in the characters U+DC80 to U+DCFF, which valid
// UTF-8 never yields (they are half of a pair).
constexpr char16_t kStrayByteBase = 0xDC00;

// As the user reads paths on the system: with backslashes on Windows.
std::string quoted(const QString &fileName)
{
    return "\"" + FileNameToSystem(QDir::toNativeSeparators(fileName)).toStdString() + "\"";
}

// The length of the valid UTF-8 sequence at `i` (overlong forms, halves of pairs and values
// past U+10FFFF are not valid), or 0.
int utf8SequenceLength(const QByteArray &bytes, qsizetype i)
{
    const auto byte = [&](qsizetype at) { return uchar(bytes.at(at)); };
    const uchar first = byte(i);
    int length = 0;
    char32_t value = 0;
    if (first < 0x80)
        return 1;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        value = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        value = first & 0x0F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        value = first & 0x07;
    } else {
        return 0;
    }
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

#ifdef Q_OS_UNIX

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Why a step failed, as the line under the failure's own text says it.
std::string errorText(int error)
{
    switch (error) {
    case ENOENT:
        return "não existe";
    case ENOTDIR:
        return "uma parte do caminho não é uma pasta";
    case EACCES:
    case EPERM:
        return "sem permissão";
    case EROFS:
        return "o disco só permite leitura";
    case ENOSPC:
        return "o disco está cheio";
    case EDQUOT:
        return "a cota de disco do usuário acabou";
    case EFBIG:
        return "o arquivo passaria do tamanho máximo permitido";
    case ENAMETOOLONG:
        return "o nome é longo demais";
    case ELOOP:
        return "atalhos demais no caminho";
    case EBUSY:
        return "o nome está em uso pelo sistema";
    case EIO:
        return "erro de leitura ou gravação no disco";
    case EXDEV:
        return "o atalho leva a outro disco";
    default:
        return "erro do sistema " + std::to_string(error) + " (" + std::strerror(error) + ")";
    }
}

const char kNotAFile[] =
    "o nome é de uma pasta, de um dispositivo ou de um pipe, não de um arquivo";
const char kOthersName[] = "o nome é de outro usuário numa pasta de todos (como /tmp); ele não é "
                           "seguido nem substituído";
const char kReadOnly[] = "o arquivo é somente leitura";

std::string folderCause(int error)
{
    return "a pasta não pôde ser aberta: " + errorText(error);
}

// Folders are held open only to name things in them: search permission is all they need.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Where a save lands: a folder and a name in it, once the links that may be followed are.
struct SaveTarget {
    Descriptor folder;
    struct stat folderInfo {};
    QByteArray name;
    bool exists = false;
    struct stat info {};
};

// The names of a path in order; a path that ends in a slash names a folder, which an empty
// last name says.
std::deque<QByteArray> namesOf(const QByteArray &path)
{
    std::deque<QByteArray> names;
    for (const QByteArray &name : path.split('/')) {
        if (!name.isEmpty())
            names.push_back(name);
    }
    if (path.endsWith('/'))
        names.push_back(QByteArray());
    return names;
}

// The rule the kernel applies to links (fs.protected_symlinks) and to files opened to be
// written over (fs.protected_regular), applied here for every name on the way because the save
// reads links itself and replaces files by renaming, where the kernel never gets to apply it:
// in a sticky folder that anyone may write (/tmp), only the user's own names and those of the
// folder's owner are followed or replaced. Some systems leave the kernel's rules off.
bool mayUse(const struct stat &entry, const struct stat &folder)
{
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || entry.st_uid == ::geteuid() || entry.st_uid == folder.st_uid;
}

// Finds the file that a save to `path` replaces, one name at a time from the start of the
// path, each folder opened relative to the one before, so that a link swapped in meanwhile is
// seen as a link; or throws FileError.
void findSaveTarget(const QByteArray &path, const std::string &failure, SaveTarget &target)
{
    std::deque<QByteArray> names = namesOf(path);
    target.folder.reset(::open(path.startsWith('/') ? "/" : ".", kFolderFlags));
    if (target.folder.get() < 0 || names.empty())
        throw FileError(failure, target.folder.get() < 0 ? folderCause(errno) : kNotAFile);
    // Links followed, and names that turned into links under us; the kernel gives up after 40.
    int turns = 0;
    while (!names.empty()) {
        const QByteArray name = names.front();
        names.pop_front();
        const bool last = names.empty();
        if (name.isEmpty() || (last && (name == "." || name == "..")))
            throw FileError(failure, kNotAFile);
        if (name == ".")
            continue;
        const int folder = target.folder.get();
        if (::fstat(folder, &target.folderInfo) != 0)
            throw FileError(failure, folderCause(errno));
        if (::fstatat(folder, name.constData(), &target.info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && last) {
                target.name = name;
                return;
            }
            throw FileError(failure, folderCause(errno));
        }
        if (S_ISLNK(target.info.st_mode)) {
            if (!mayUse(target.info, target.folderInfo))
                throw FileError(failure, kOthersName);
            if (++turns > 40)
                throw FileError(failure, folderCause(ELOOP));
            QByteArray link(4096, '\0');
            const ssize_t length =
                ::readlinkat(folder, name.constData(), link.data(), size_t(link.size()));
            if (length <= 0 || length >= link.size())
                throw FileError(failure, folderCause(length < 0 ? errno : ENAMETOOLONG));
            link.truncate(length);
            if (link.startsWith('/')) {
                target.folder.reset(::open("/", kFolderFlags));
                if (target.folder.get() < 0)
                    throw FileError(failure, folderCause(errno));
            }
            const std::deque<QByteArray> linked = namesOf(link);
            names.insert(names.begin(), linked.begin(), linked.end());
            continue;
        }
        if (last) {
            if (!S_ISREG(target.info.st_mode))
                throw FileError(failure, kNotAFile);
            if (!mayUse(target.info, target.folderInfo))
                throw FileError(failure, kOthersName);
            target.name = name;
            target.exists = true;
            return;
        }
        if (!S_ISDIR(target.info.st_mode))
            throw FileError(failure, folderCause(ENOTDIR));
        const int next = ::openat(folder, name.constData(), kFolderFlags | O_NOFOLLOW);
        if (next < 0) {
            // Turned into a link since it was looked at: looked at again, as a link.
            if ((errno == ELOOP || errno == ENOTDIR) && ++turns <= 40) {
                names.push_front(name);
                continue;
            }
            throw FileError(failure, folderCause(errno));
        }
        target.folder.reset(next);
    }
    throw FileError(failure, kNotAFile);
}

// Read-only: no one may write it, or this user may not (root may write anything, so the mode
// alone tells for root).
bool isReadOnly(const SaveTarget &target)
{
    if ((target.info.st_mode & 0222) == 0)
        return true;
    return ::faccessat(target.folder.get(), target.name.constData(), W_OK, AT_EACCESS) != 0
        && (errno == EACCES || errno == EPERM || errno == EROFS);
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// The replaced file's extended attributes on the new one: its ACLs, a security label, what
// the user put there. Each is copied where the new file takes it; one that this user may not
// set (another user's trusted ones) or that the file system does not hold is left out rather
// than cost the save.
void copyAttributes(const SaveTarget &target, int to)
{
#ifdef __linux__
    // Attributes are read through the descriptor's name under /proc: an O_PATH descriptor
    // needs no read permission on the file, and the name cannot be swapped underneath.
    Descriptor old(
        ::openat(target.folder.get(), target.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (old.get() < 0 || ::fstat(old.get(), &info) != 0 || info.st_ino != target.info.st_ino
        || info.st_dev != target.info.st_dev)
        return;
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(old.get());
    const ssize_t listed = ::listxattr(self.constData(), nullptr, 0);
    if (listed <= 0)
        return;
    QByteArray names(listed, '\0');
    const ssize_t length = ::listxattr(self.constData(), names.data(), size_t(names.size()));
    if (length <= 0)
        return;
    names.truncate(length);
    for (const QByteArray &name : names.split('\0')) {
        // File capabilities are privilege too, as the set-id bits are.
        if (name.isEmpty() || name == "security.capability")
            continue;
        const ssize_t size = ::getxattr(self.constData(), name.constData(), nullptr, 0);
        if (size < 0)
            continue;
        QByteArray value(size, '\0');
        const ssize_t read =
            ::getxattr(self.constData(), name.constData(), value.data(), size_t(value.size()));
        if (read >= 0)
            (void)::fsetxattr(to, name.constData(), value.constData(), size_t(read), 0);
    }
#else
    Q_UNUSED(target);
    Q_UNUSED(to);
#endif
}

// Makes `file` the new content with the old file's owner, mode and attributes, on disk; or
// says why not.
std::string fill(int file, const SaveTarget &target, const QByteArray &bytes)
{
    if (target.exists) {
        // Root saving over another user's file leaves it theirs; the owner's change comes first
        // because it clears the set-id bits of the mode.
        const uid_t uid = target.info.st_uid, gid = target.info.st_gid;
        bool owned = true;
        if (::geteuid() == 0)
            owned = ::fchown(file, uid, gid) == 0;
        else if (::fchown(file, uid_t(-1), gid) != 0) {
            // Not a group of ours: the file gets our own group, as any new file would.
        }
        // Never the set-id bits: a program's privilege is not something a settings file
        // passes on, and root's save would otherwise hand it out.
        if (!owned || ::fchmod(file, target.info.st_mode & 01777) != 0)
            return "o dono e as permissões do arquivo antigo não puderam ser mantidos: "
                + errorText(errno);
        copyAttributes(target, file);
    }
    if (!writeAll(file, bytes) || ::fsync(file) != 0)
        return "o arquivo novo não pôde ser gravado: " + errorText(errno);
    return {};
}

std::string replaceCause(int error)
{
    return "o arquivo antigo não pôde ser trocado pelo novo: " + errorText(error);
}

QByteArray temporaryName(const SaveTarget &target)
{
    return target.name.left(200) + '.' + QByteArray::number(qint64(::getpid())) + '-'
        + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
}

void syncFolder(const SaveTarget &target)
{
    // The new name on disk too; not every file system can, and a folder held for its names
    // only must be opened once more for it.
    Descriptor folder(::openat(target.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        (void)::fsync(folder.get());
}

// The new content is written to a file without a name, on disk before it takes the old one's
// name: a crash, a kill or a full disk leaves the old file as it was and nothing beside it.
// False when the system has no such files (or no /proc to name them by): nothing was done.
bool saveUnnamed(const SaveTarget &target, const QByteArray &bytes, const std::string &failure,
                 const std::function<void()> &beforeNaming)
{
#if defined(O_TMPFILE) && defined(__linux__)
    const int folder = target.folder.get();
    Descriptor file(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC,
                             target.exists ? (target.info.st_mode & 0666) : 0666));
    if (file.get() < 0)
        return false;
    if (const std::string cause = fill(file.get(), target, bytes); !cause.empty())
        throw FileError(failure, cause);
    if (beforeNaming)
        beforeNaming();
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(file.get());
    const auto name = [&](const QByteArray &as) {
        return ::linkat(AT_FDCWD, self.constData(), folder, as.constData(), AT_SYMLINK_FOLLOW) == 0;
    };
    if (!target.exists) {
        // Named at once: there is no old file to replace.
        if (name(target.name)) {
            syncFolder(target);
            return true;
        }
        if (errno == EEXIST)
            throw FileError(failure,
                            "outro programa criou um arquivo com esse nome durante a "
                            "gravação");
        return false;
    }
    // A name of its own for the moment of the rename: no call replaces a name with an unnamed
    // file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temporary = temporaryName(target);
        if (!name(temporary)) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (::renameat(folder, temporary.constData(), folder, target.name.constData()) != 0) {
            const int error = errno;
            ::unlinkat(folder, temporary.constData(), 0);
            throw FileError(failure, replaceCause(error));
        }
        syncFolder(target);
        return true;
    }
    return false;
#else
    Q_UNUSED(target);
    Q_UNUSED(bytes);
    Q_UNUSED(failure);
    Q_UNUSED(beforeNaming);
    return false;
#endif
}

// The same with a named temporary file beside the old one, where files without a name are not
// to be had. Only names are handled relative to the folder already opened, so a link swapped
// in meanwhile changes nothing.
void saveNamed(const SaveTarget &target, const QByteArray &bytes, const std::string &failure,
               const std::function<void()> &beforeNaming)
{
    const int folder = target.folder.get();
    Descriptor file;
    QByteArray temporary;
    const mode_t mode = target.exists ? (target.info.st_mode & 0666) : 0666;
    for (int attempt = 0; attempt < 100 && file.get() < 0; ++attempt) {
        temporary = temporaryName(target);
        file.reset(::openat(folder, temporary.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file.get() < 0 && errno != EEXIST)
            break;
    }
    if (file.get() < 0)
        throw FileError(failure,
                        "o arquivo novo não pôde ser criado na pasta: " + errorText(errno));

    std::string cause = fill(file.get(), target, bytes);
    if (::close(file.release()) != 0 && cause.empty())
        cause = "o arquivo novo não pôde ser gravado: " + errorText(errno);
    if (cause.empty() && beforeNaming)
        beforeNaming();
    if (cause.empty()
        && ::renameat(folder, temporary.constData(), folder, target.name.constData()) != 0)
        cause = replaceCause(errno);
    if (!cause.empty()) {
        ::unlinkat(folder, temporary.constData(), 0);
        throw FileError(failure, cause);
    }
    syncFolder(target);
}

// What is left of a save that was killed between writing its new file and naming it: a
// name of the save's own pattern beside the file ("NAME.PID-RANDOM.tmp", the random part in
// base 36), a regular file of this user's with no other name. It goes once its process has
// ended (on this machine) or once it is older than any save could take.
constexpr time_t kLeftoverAgeSeconds = 600;

bool isLeftoverName(const QByteArray &entry, const QByteArray &name, qint64 &pid)
{
    const QByteArray start = name.left(200) + '.';
    if (!entry.startsWith(start) || !entry.endsWith(".tmp"))
        return false;
    const QByteArray middle = entry.mid(start.size(), entry.size() - start.size() - 4);
    const qsizetype dash = middle.indexOf('-');
    if (dash <= 0 || dash > 10 || middle.size() - dash - 1 < 1 || middle.size() - dash - 1 > 7)
        return false;
    for (qsizetype i = 0; i < middle.size(); ++i) {
        const char c = middle.at(i);
        const bool digit = c >= '0' && c <= '9';
        if (i < dash ? !digit : i > dash && !digit && !(c >= 'a' && c <= 'z'))
            return false;
    }
    pid = middle.left(dash).toLongLong();
    return pid > 0;
}

void removeLeftovers(const SaveTarget &target)
{
    const int listed = ::openat(target.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return;
    DIR *folder = ::fdopendir(listed);
    if (!folder) {
        ::close(listed);
        return;
    }
    const time_t now = ::time(nullptr);
    // A folder of many thousand names is not read to its end for this.
    int looked = 0;
    while (const dirent *entry = ::readdir(folder)) {
        if (++looked > 100000)
            break;
        const QByteArray name(entry->d_name);
        qint64 pid = 0;
        if (!isLeftoverName(name, target.name, pid))
            continue;
        struct stat info;
        if (::fstatat(::dirfd(folder), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1)
            continue;
        // No process has a number past the kernel's limit; a larger one would wrap in pid_t.
        const bool ended =
            pid <= 4194304 && pid != ::getpid() && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
        if (ended || now - info.st_mtime > kLeftoverAgeSeconds)
            (void)::unlinkat(::dirfd(folder), name.constData(), 0);
    }
    ::closedir(folder);
}

// On a disk mounted read-only nothing can be saved, whatever the file's own mode says.
bool onReadOnlyDisk(const SaveTarget &target)
{
    struct statvfs disk;
    return ::fstatvfs(target.folder.get(), &disk) == 0 && (disk.f_flag & ST_RDONLY);
}

void saveFile(const QByteArray &path, const QByteArray &bytes, const std::string &failure,
              ReadOnlyFiles readOnly, const std::function<void()> &beforeNaming)
{
    SaveTarget target;
    findSaveTarget(path, failure, target);
    if (onReadOnlyDisk(target))
        throw FileError(failure, errorText(EROFS));
    removeLeftovers(target);
    if (target.exists && readOnly == ReadOnlyFiles::Refuse && isReadOnly(target))
        throw ReadOnlyFileError(failure, kReadOnly);
    if (!saveUnnamed(target, bytes, failure, beforeNaming))
        saveNamed(target, bytes, failure, beforeNaming);
}

#endif

}  // namespace

QString FileNameFromSystem(const QByteArray &name)
{
    QString text;
    text.reserve(name.size());
    for (qsizetype i = 0; i < name.size();) {
        const int length = utf8SequenceLength(name, i);
        if (length == 0) {
            text += QChar(char16_t(kStrayByteBase + uchar(name.at(i))));
            ++i;
            continue;
        }
        text += QString::fromUtf8(name.constData() + i, length);
        i += length;
    }
    return text;
}

QByteArray FileNameToSystem(const QString &fileName)
{
    QByteArray name;
    name.reserve(fileName.size());
    for (qsizetype i = 0; i < fileName.size(); ++i) {
        const char16_t c = fileName.at(i).unicode();
        const bool pairStart = QChar::isHighSurrogate(c) && i + 1 < fileName.size()
            && fileName.at(i + 1).isLowSurrogate();
        if (pairStart) {
            name += fileName.mid(i, 2).toUtf8();
            ++i;
        } else if (c >= kStrayByteBase + 0x80 && c <= kStrayByteBase + 0xFF) {
            name += char(c - kStrayByteBase);
        } else {
            name += QString(QChar(c)).toUtf8();
        }
    }
    return name;
}

#ifdef Q_OS_UNIX

// Opens the file at `name` for reading, once, so that what is judged is what is read: a
// handle that only names the file comes first, which opens nothing (no device acts on it, no
// pipe keeps us waiting), and only once it shows a regular file is that very file opened for
// its content, through the handle. -1 and `notAFile` when it is no regular file; -1 and errno
// when it cannot be opened. Where there is no such handle (or no /proc to reopen it by), a
// link at the name is not followed.
static int openRegularFile(const QByteArray &name, struct stat &info, bool &notAFile)
{
    notAFile = false;
    const auto judged = [&](int fd) {
        if (fd < 0)
            return -1;
        if (::fstat(fd, &info) != 0) {
            ::close(fd);
            return -1;
        }
        if (!S_ISREG(info.st_mode)) {
            ::close(fd);
            notAFile = true;
            return -1;
        }
        return fd;
    };
#if defined(O_PATH) && defined(__linux__)
    const Descriptor named(judged(::open(name.constData(), O_PATH | O_CLOEXEC)));
    if (named.get() < 0)
        return -1;
    const struct stat seen = info;
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(named.get());
    const int fd = judged(::open(self.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd >= 0 && (info.st_dev != seen.st_dev || info.st_ino != seen.st_ino)) {
        ::close(fd);
        errno = ESTALE;
        return -1;
    }
    if (fd >= 0 || notAFile || errno != ENOENT)
        return fd;
#endif
    return judged(
        ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
}

void WriteConfigFile(const QString &fileName, const QByteArray &bytes, ReadOnlyFiles readOnly,
                     const std::function<void()> &beforeNaming)
{
    saveFile(FileNameToSystem(fileName), bytes, "Unable to create file " + quoted(fileName),
             readOnly, beforeNaming);
}

QByteArray ReadConfigFile(const QString &fileName, qint64 *fileSize)
{
    const std::string failure = "Unable to open file " + quoted(fileName);
    const auto openCause = [] { return "o arquivo não pôde ser aberto: " + errorText(errno); };
    struct stat info;
    bool notAFile = false;
    Descriptor file(openRegularFile(FileNameToSystem(fileName), info, notAFile));
    if (file.get() < 0)
        throw FileError(failure, notAFile ? std::string(kNotAFile) : openCause());
    QByteArray text(kReadLimit, '\0');
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(file.get(), text.data() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw FileError(failure, "o arquivo não pôde ser lido: " + errorText(errno));
        if (n == 0)
            break;
        done += n;
    }
    text.truncate(done);
    if (fileSize)
        *fileSize = qMax<qint64>(info.st_size, done);
    return text;
}

bool IsConfigFile(const QString &fileName)
{
    struct stat info;
    return !fileName.isEmpty() && ::stat(FileNameToSystem(fileName).constData(), &info) == 0
        && S_ISREG(info.st_mode);
}

#else

void WriteConfigFile(const QString &fileName, const QByteArray &bytes, ReadOnlyFiles readOnly,
                     const std::function<void()> &beforeNaming)
{
    const std::string failure = "Unable to create file " + quoted(fileName);
    const QFileInfo existing(fileName);
    if (readOnly == ReadOnlyFiles::Refuse && existing.isFile() && !existing.isWritable())
        throw ReadOnlyFileError(failure, "o arquivo é somente leitura");
    // The old file is replaced only by a complete new one. Unbuffered, so that a full disk or
    // a file-size limit shows at the write, before the new file can take the old one's place.
    QSaveFile file(fileName);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
        && file.write(bytes) == bytes.size() && file.flush()
        && file.error() == QFileDevice::NoError;
    if (written && beforeNaming)
        beforeNaming();
    if (!written || !file.commit())
        throw FileError(failure, file.errorString().toStdString());
}

QByteArray ReadConfigFile(const QString &fileName, qint64 *fileSize)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError("Unable to open file " + quoted(fileName),
                        file.errorString().toStdString());
    const QByteArray text = file.read(kReadLimit);
    if (file.error() != QFileDevice::NoError)
        throw FileError("Unable to open file " + quoted(fileName),
                        file.errorString().toStdString());
    if (fileSize)
        *fileSize = file.size();
    return text;
}

bool IsConfigFile(const QString &fileName)
{
    return !fileName.isEmpty() && QFileInfo(fileName).isFile();
}

#endif
