/*
 * Brings settings in from a file, prints them, and words failures for the error stream. Exceptions
 * from reading and parsing end in loadSettingsFile, which tells them through tellFailure and
 * returns false. File names, setting lines and failure texts pass through board::visibleText
 * before they are printed.
 */
#include "cli/settings_io.h"

#include "board/settings_values.h"

#include <QDir>
#include <QJsonDocument>
#include <string_view>

namespace tarvekcli {

// settings and bytes are assigned only after reading and parsing have succeeded, so on false both
// still hold what the caller put there.
bool loadSettingsFile(const QString &fileName, configstring::BoardSettings &settings,
                      QTextStream &err, QByteArray *bytes)
{
    try {
        // Folders, devices and pipes are refused unopened: reading a pipe could block.
        qint64 size = 0;
        const QByteArray read = ReadConfigFile(fileName, &size);
        // The view is given its size, so a NUL byte in a damaged file does not cut the text short.
        settings = configstring::parse(std::string_view(read.constData(), size_t(read.size())));
        // A damaged file may still load (a short one reads its missing flags as off): say so.
        if (size != configstring::kLength)
            err << QString::fromUtf8("Aviso: %1 tem %2 bytes, não os %3 de uma configuração.")
                       .arg(board::visibleText(QDir::toNativeSeparators(fileName)))
                       .arg(size)
                       .arg(configstring::kLength)
                << Qt::endl;
        if (bytes)
            *bytes = read;
        return true;
    } catch (const FileError &failure) {
        tellFailure(err, failure);
    } catch (const configstring::ConversionError &failure) {
        tellFailure(err, failure.what());
    }
    return false;
}

void printSettings(QTextStream &out, const configstring::BoardSettings &settings, bool json)
{
    if (json) {
        out << QString::fromUtf8(
            QJsonDocument(board::settingsJson(settings)).toJson(QJsonDocument::Indented));
    } else {
        for (const QString &line : board::settingLines(settings))
            out << board::visibleText(line) << '\n';
    }
    out.flush();
}

QString failureText(const char *message)
{
    // Made visible first, then tested for the full stop, so a message that already ends in one
    // does not get a second.
    QString text = board::visibleText(QString::fromUtf8(message));
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text;
}

void tellFailure(QTextStream &err, const char *message)
{
    err << failureText(message) << Qt::endl;
}

void tellFailure(QTextStream &err, const FileError &failure)
{
    tellFailure(err, failure.message().c_str());
    if (!failure.cause().empty())
        err << board::visibleText(QString::fromStdString(failure.cause())) << '.' << Qt::endl;
}

}  // namespace tarvekcli
