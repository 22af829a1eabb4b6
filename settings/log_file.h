#pragma once

// A text file that lines are added to at its end, opened once: the file judged is the file
// written, whatever its name comes to name meanwhile.

#include <QByteArray>
#include <QString>
#include <memory>

class AppendFile {
public:
    // Opens the file, or creates it; throws FileError ("Unable to open file "...) for one that
    // cannot be written and for a name that is no regular file (a device, a pipe, a folder):
    // writing there could act on a device or keep the program waiting.
    explicit AppendFile(const QString &fileName);
    ~AppendFile();
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;

    // Adds the bytes at the file's end, as one write; false when they did not all go.
    bool append(const QByteArray &bytes);

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};
