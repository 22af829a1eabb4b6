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
// and throws FileError ("Unable to create file "...").
void WriteConfigFile(const QString &fileName, const QByteArray &bytes);

// The start of a settings file: all that can matter of it. Throws FileError ("Unable to open
// file "...).
QByteArray ReadConfigFile(const QString &fileName);

// Whether the name is that of a regular file: folders, devices and pipes are no settings files,
// and opening a pipe could even block.
bool IsConfigFile(const QString &fileName);
