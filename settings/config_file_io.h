#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

// A settings file that cannot be opened, created or written. Left to the failure box.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces the file's whole content with the bytes, or leaves the old file exactly as it was
// and throws FileError ("Unable to create file "..."). Only a regular file or a new name is
// written: a device, pipe, socket or folder of that name is refused, and so is a link that the
// system would not follow for this user (another user's link in a shared folder like /tmp).
// A link that may be followed is saved through and kept; the file keeps its owner and mode.
void WriteConfigFile(const QString &fileName, const QByteArray &bytes);

// The start of a settings file: all that can matter of it. Throws FileError ("Unable to open
// file "...).
QByteArray ReadConfigFile(const QString &fileName);

// Whether the name is that of a regular file: folders, devices and pipes are no settings files,
// and opening a pipe could even block.
bool IsConfigFile(const QString &fileName);

// A file name as the system gives it (a program's argument), kept whole even where it is no
// valid UTF-8: each stray byte becomes a character of its own that the functions above turn
// back into that byte.
QString FileNameFromSystem(const QByteArray &name);
QByteArray FileNameToSystem(const QString &fileName);
