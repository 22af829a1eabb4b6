/*
 * Opens or creates a file for appending and adds blocks of bytes to it, through a file descriptor
 * on Unix and a QFile elsewhere. The constructor does the checking and throws FileError, so a
 * constructed object holds an open file in its Handle. After that, append reports failure only by
 * its return value.
 */
#include "settings/log_file.h"

#include "settings/config_file_io.h"

#include <QDir>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QFile>
#include <QFileInfo>
#endif

namespace {

std::string failureFor(const QString &fileName)
{
    return "Unable to open file \"" + QDir::toNativeSeparators(fileName).toStdString() + "\"";
}

const char kNotAFile[] = "o nome é de uma pasta, de um dispositivo ou de um pipe, não de um "
                         "arquivo";

}  // namespace

#ifdef Q_OS_UNIX

struct AppendFile::Handle {
    int fd = -1;
};

AppendFile::AppendFile(const QString &fileName) : m_handle(std::make_unique<Handle>())
{
    const QByteArray name = FileNameToSystem(fileName);
    // Not blocking, so that a pipe with nobody reading fails at once instead of waiting.
    const int fd = ::open(name.constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0 && (errno == EISDIR || errno == ENXIO))  // a folder; a pipe nobody reads
        throw FileError(failureFor(fileName), kNotAFile);
    if (fd < 0)
        throw FileError(failureFor(fileName),
                        std::string("o arquivo não pôde ser aberto: ") + std::strerror(errno));
    struct stat info;
    // Asks about the open descriptor, not the name, so the answer holds for the file that gets
    // written. A throwing constructor skips the destructor, hence the close by hand.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw FileError(failureFor(fileName), kNotAFile);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_handle->fd = fd;
}

AppendFile::~AppendFile()
{
    if (m_handle && m_handle->fd >= 0)
        ::close(m_handle->fd);
}

bool AppendFile::append(const QByteArray &bytes)
{
    // A write may take only part: if 4 of 10 bytes go, the next call starts at byte 4 with 6 left.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(m_handle->fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero also ends the loop, which could otherwise spin forever; bytes already written stay
        // in the file.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

#else

struct AppendFile::Handle {
    QFile file;
};

AppendFile::AppendFile(const QString &fileName) : m_handle(std::make_unique<Handle>())
{
    m_handle->file.setFileName(fileName);
    if (QFileInfo(fileName).exists() && !QFileInfo(fileName).isFile())
        throw FileError(failureFor(fileName), kNotAFile);
    if (!m_handle->file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        throw FileError(failureFor(fileName), m_handle->file.errorString().toStdString());
}

// Defaulted here because unique_ptr needs the complete Handle to delete it; QFile closes itself.
AppendFile::~AppendFile() = default;

bool AppendFile::append(const QByteArray &bytes)
{
    // An error gives -1, which equals no size.
    return m_handle->file.write(bytes) == bytes.size();
}

#endif
