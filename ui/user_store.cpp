/*
 * Reads and writes the remembered values in one ini file, which each function opens for itself
 * through UserSettings, so nothing is cached here between calls. Lists are stored by
 * RememberFirst, which moves the new value to the front and cuts the tail. Stored values are
 * checked on reading, so an edited file gives an empty port or a shorter list.
 */
#include "ui/user_store.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString kLastPort = QStringLiteral("serial/ultima_porta");
const QString kRecent = QStringLiteral("arquivos/recentes");
// Longer than any path a system takes; a longer value in the file is not taken.
constexpr int kMaxNameLength = 4096;

}  // namespace

QSettings UserSettings()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/tarvek");
    // QSettings cannot be copied; returning the temporary itself constructs it directly in the
    // caller.
    return QSettings(folder + QStringLiteral("/tarvek-programmer.ini"), QSettings::IniFormat);
}

void RememberFirst(const QString &key, QStringList list, const QString &value, int limit)
{
    list.removeAll(value);
    list.prepend(value);
    while (list.size() > limit)
        list.removeLast();
    QSettings settings = UserSettings();
    settings.setValue(key, list);
}

QString LastPort()
{
    const QString port = UserSettings().value(kLastPort).toString();
    return port.size() <= kMaxNameLength ? port : QString();
}

void RememberLastPort(const QString &device)
{
    if (device.isEmpty() || device.size() > kMaxNameLength || device == LastPort())
        return;
    QSettings settings = UserSettings();
    settings.setValue(kLastPort, device);
}

QStringList RecentFiles()
{
    QStringList files;
    for (const QString &name : UserSettings().value(kRecent).toStringList()) {
        if (!name.isEmpty() && name.size() <= kMaxNameLength && QFileInfo(name).isAbsolute()
            && !files.contains(name) && files.size() < kRecentFiles)
            files << name;
    }
    return files;
}

void RememberRecentFile(const QString &fileName)
{
    // Made absolute before storing, because RecentFiles drops relative names.
    const QString name = QFileInfo(fileName).absoluteFilePath();
    if (name.size() > kMaxNameLength)
        return;
    RememberFirst(kRecent, RecentFiles(), name, kRecentFiles);
}
