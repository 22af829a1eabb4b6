#include "settings/config_file_io.h"

#include <QDir>

#ifdef Q_OS_UNIX
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

// Where a save lands: a folder and a name in it, once the links that may be followed are.
struct SaveTarget {
    Descriptor folder;
    QByteArray name;
    bool exists = false;
    struct stat info {};
};

// Splits a path into its folder and last name; the folder is opened relative to `base`.
bool openFolderOf(const QByteArray &path, int base, SaveTarget &target)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".")
        : slash == 0                    ? QByteArray("/")
                                        : path.left(slash);
    target.name = path.mid(slash + 1);
    target.folder.reset(::openat(base, folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return target.folder.get() >= 0;
}

// The rule the kernel applies to links when fs.protected_symlinks is on, applied here as well
// because the save reads the link itself and the kernel never gets to see it followed: in a
// sticky folder that anyone may write (/tmp), only the user's own links and those of the
// folder's owner are followed.
bool mayFollow(const struct stat &link, const struct stat &folder)
{
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// Finds the file that a save to `path` replaces, or throws FileError.
void findSaveTarget(const QByteArray &path, const std::string &failure, SaveTarget &target)
{
    if (!openFolderOf(path, AT_FDCWD, target))
        throw FileError(failure);
    // The kernel gives up on links after 40 too.
    for (int links = 0; links <= 40; ++links) {
        if (target.name.isEmpty() || target.name == "." || target.name == "..")
            throw FileError(failure + ": not a regular file");
        if (::fstatat(target.folder.get(), target.name.constData(), &target.info,
                      AT_SYMLINK_NOFOLLOW)
            != 0) {
            if (errno == ENOENT)
                return;
            throw FileError(failure);
        }
        if (S_ISREG(target.info.st_mode)) {
            target.exists = true;
            return;
        }
        if (!S_ISLNK(target.info.st_mode))
            throw FileError(failure + ": not a regular file");
        struct stat folderInfo;
        if (::fstat(target.folder.get(), &folderInfo) != 0)
            throw FileError(failure);
        if (!mayFollow(target.info, folderInfo))
            throw FileError(failure + ": a link of another user in a shared folder");
        QByteArray link(4096, '\0');
        const ssize_t length =
            ::readlinkat(target.folder.get(), target.name.constData(), link.data(), link.size());
        if (length <= 0 || length >= link.size())
            throw FileError(failure);
        link.truncate(length);
        SaveTarget next;
        if (!openFolderOf(link, target.folder.get(), next))
            throw FileError(failure);
        target.folder.reset(next.folder.release());
        target.name = next.name;
    }
    throw FileError(failure);
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The new content goes to a fresh file beside the old one, on disk before it takes the old
// one's name: a crash or a full disk leaves the old file as it was. Only names are handled
// relative to the folder already opened, so a link swapped in meanwhile changes nothing.
void saveFile(const QByteArray &path, const QByteArray &bytes, const std::string &failure)
{
    SaveTarget target;
    findSaveTarget(path, failure, target);
    const int folder = target.folder.get();

    Descriptor file;
    QByteArray temporary;
    const mode_t mode = target.exists ? (target.info.st_mode & 07777) : 0666;
    for (int attempt = 0; attempt < 100 && file.get() < 0; ++attempt) {
        temporary = target.name.left(200) + '.'
            + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
        file.reset(::openat(folder, temporary.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0666));
        if (file.get() < 0 && errno != EEXIST)
            break;
    }
    if (file.get() < 0)
        throw FileError(failure);

    bool ok = true;
    if (target.exists) {
        // Root saving over another user's file leaves it theirs; the owner's change comes first
        // because it clears the set-id bits of the mode.
        const uid_t uid = target.info.st_uid, gid = target.info.st_gid;
        if (::geteuid() == 0)
            ok = ::fchown(file.get(), uid, gid) == 0;
        else if (::fchown(file.get(), uid_t(-1), gid) != 0) {
            // Not a group of ours: the file gets our own group, as any new file would.
        }
        ok = ok && ::fchmod(file.get(), mode) == 0;
    }
    ok = ok && writeAll(file.get(), bytes) && ::fsync(file.get()) == 0;
    ok = ::close(file.release()) == 0 && ok;
    ok = ok && ::renameat(folder, temporary.constData(), folder, target.name.constData()) == 0;
    if (!ok) {
        ::unlinkat(folder, temporary.constData(), 0);
        throw FileError(failure);
    }
    (void)::fsync(folder);  // the new name on disk too; not every file system can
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

void WriteConfigFile(const QString &fileName, const QByteArray &bytes)
{
    saveFile(FileNameToSystem(fileName), bytes, "Unable to create file " + quoted(fileName));
}

QByteArray ReadConfigFile(const QString &fileName)
{
    const std::string failure = "Unable to open file " + quoted(fileName);
    // Never waits on a pipe or a device: only a regular file is read.
    Descriptor file(::open(FileNameToSystem(fileName).constData(),
                           O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw FileError(failure);
    QByteArray text(kReadLimit, '\0');
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(file.get(), text.data() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw FileError(failure);
        if (n == 0)
            break;
        done += n;
    }
    text.truncate(done);
    return text;
}

bool IsConfigFile(const QString &fileName)
{
    struct stat info;
    return !fileName.isEmpty() && ::stat(FileNameToSystem(fileName).constData(), &info) == 0
        && S_ISREG(info.st_mode);
}

#else

void WriteConfigFile(const QString &fileName, const QByteArray &bytes)
{
    // The old file is replaced only by a complete new one. Unbuffered, so that a full disk or
    // a file-size limit shows at the write, before the new file can take the old one's place.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
        || file.write(bytes) != bytes.size() || !file.flush()
        || file.error() != QFileDevice::NoError || !file.commit())
        throw FileError("Unable to create file " + quoted(fileName));
}

QByteArray ReadConfigFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError("Unable to open file " + quoted(fileName));
    const QByteArray text = file.read(kReadLimit);
    if (file.error() != QFileDevice::NoError)
        throw FileError("Unable to open file " + quoted(fileName));
    return text;
}

bool IsConfigFile(const QString &fileName)
{
    return !fileName.isEmpty() && QFileInfo(fileName).isFile();
}

#endif
