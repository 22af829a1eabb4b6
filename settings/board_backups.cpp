#include "settings/board_backups.h"

#include "settings/config_file_io.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

constexpr int kCallSignBytes = 10;
// Copies made within one second by one user: more than this means something loops.
constexpr int kMaxSameSecond = 99;

std::string quoted(const QString &text)
{
    return "\"" + QDir::toNativeSeparators(text).toStdString() + "\"";
}

QString callSignForName(const QByteArray &config)
{
    QString name;
    for (const char c : config.left(kCallSignBytes).trimmed()) {
        const bool kept =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        name += kept ? QLatin1Char(c) : QLatin1Char('_');
    }
    return name.isEmpty() ? QStringLiteral("sem-indicativo") : name;
}

// The folder, made for this user alone where it is missing: the copies hold the DTMF password.
QString makeFolder(const QString &folder)
{
    const std::string failure = "Unable to create folder " + quoted(folder);
    if (folder.isEmpty() || QDir::isRelativePath(folder))
        throw FileError(failure, "o sistema não informa a pasta de dados do usuário");
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        throw FileError(failure, "o nome é de um arquivo, não de uma pasta");
    if (!info.exists()) {
        const QDir parent = QFileInfo(folder).dir();
        if (!QDir().mkpath(parent.absolutePath())
            || (!parent.mkdir(info.fileName(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
                && !QFileInfo(folder).isDir()))
            throw FileError(failure, "a pasta não pôde ser criada");
    }
    return folder;
}

}  // namespace

QString BoardBackupFolder()
{
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // A relative $XDG_DATA_HOME is to be ignored, says the XDG base directory rule; Qt hands
    // it on as it is, and the copies would land in whatever folder the tool was started in.
    if (QDir::isRelativePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
#endif
    if (data.isEmpty())
        return {};
    return QDir::cleanPath(data + QStringLiteral("/tarvek/placa"));
}

QString BoardBackupName(const QByteArray &config, const QDateTime &when, int sameSecond)
{
    QString time = when.toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss"));
    if (sameSecond > 1)
        time += QStringLiteral("-%1").arg(sameSecond, 2, 10, QLatin1Char('0'));
    return time + QLatin1Char(' ') + callSignForName(config) + QStringLiteral(".bk");
}

QString WriteBoardBackup(const QByteArray &config, const QDateTime &when)
{
    const QString folder = makeFolder(BoardBackupFolder());
    for (int n = 1; n <= kMaxSameSecond; ++n) {
        const QString path = folder + QLatin1Char('/') + BoardBackupName(config, when, n);
        // The name is claimed first, so that no copy ever replaces another; the safe save then
        // gives it its whole content, or leaves it empty, and an empty claim is taken back.
        QFile claim(path);
        if (!claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
                continue;
            throw FileError("Unable to create file " + quoted(path),
                            claim.errorString().toStdString());
        }
        claim.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        claim.close();
        try {
            WriteConfigFile(path, config);
        } catch (...) {
            QFile::remove(path);
            throw;
        }
        return path;
    }
    throw FileError("Unable to create file "
                        + quoted(folder + QLatin1Char('/') + BoardBackupName(config, when)),
                    "há cópias demais com esse nome");
}
