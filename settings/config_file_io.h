#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <stdexcept>
#include <string>

// A settings file that cannot be opened, created or written. Left to the failure box, whose
// text is what(): the failure's own message ("Unable to create file "..."), and when the cause
// is known, a full stop and the cause on a line of its own ("o disco está cheio.").
class FileError : public std::runtime_error {
public:
    // The cause is a sentence of its own, with a full stop added when it lacks one (the
    // system's own texts, Windows' among them, may end with one already).
    explicit FileError(const std::string &message, const std::string &cause = {})
        : std::runtime_error(
            cause.empty() ? message : message + ".\n" + cause + (cause.back() == '.' ? "" : ".")),
          m_message(message),
          m_cause(cause)
    {
    }
    const std::string &message() const { return m_message; }
    const std::string &cause() const { return m_cause; }  // one line, Portuguese; may be empty

private:
    std::string m_message;
    std::string m_cause;
};

// The file to be replaced is read-only (no one may write it, or not this user).
class ReadOnlyFileError : public FileError {
public:
    using FileError::FileError;
};

enum class ReadOnlyFiles { Refuse, Replace };

// Replaces the file's whole content with the bytes, or leaves the old file exactly as it was
// and throws FileError ("Unable to create file "..."). Only a regular file or a new name is
// written: a device, pipe, socket or folder of that name is refused. Links, also those used as
// folders on the way, are followed only where the system would follow them for this user, and
// a file is replaced only where the system would let this user create over it: in a sticky
// folder that anyone may write (/tmp), another user's link or file is refused. A read-only
// file is refused unless `readOnly` says Replace. A link that may be followed is saved through
// and kept; the file keeps its owner, mode and extended attributes (ACLs among them).
// `beforeNaming` runs once the new content is complete and on disk, before it takes the name:
// a save killed there must leave no trace.
void WriteConfigFile(const QString &fileName, const QByteArray &bytes,
                     ReadOnlyFiles readOnly = ReadOnlyFiles::Refuse,
                     const std::function<void()> &beforeNaming = {});

// The start of a settings file: all that can matter of it. Throws FileError ("Unable to open
// file "...). `fileSize`, when given, receives the file's whole size.
QByteArray ReadConfigFile(const QString &fileName, qint64 *fileSize = nullptr);

// Whether the name is that of a regular file: folders, devices and pipes are no settings files,
// and opening a pipe could even block.
bool IsConfigFile(const QString &fileName);

// A file name as the system gives it (a program's argument), kept whole even where it is no
// valid UTF-8: each stray byte becomes a character of its own that the functions above turn
// back into that byte.
QString FileNameFromSystem(const QByteArray &name);
QByteArray FileNameToSystem(const QString &fileName);
