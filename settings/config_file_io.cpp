#include "settings/config_file_io.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Only the first 32 bytes mean anything; a page is plenty and keeps a huge file from stalling
// the tool or filling memory.
constexpr qint64 kReadLimit = 4096;

std::string quoted(const QString &fileName)
{
    return "\"" + fileName.toStdString() + "\"";
}

}  // namespace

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
