#pragma once

// Settings into and out of tarvek-cli: a settings file loaded as the window loads it, the
// settings printed for a reader or a script, and failures told as the window's box begins them.

#include "rules/config_string.h"
#include "settings/config_file_io.h"

#include <QByteArray>
#include <QString>
#include <QTextStream>

namespace tarvekcli {

// A settings file as the window loads it; false (and the window's message) when it cannot.
// bytes, when given, gets the whole file.
bool loadSettingsFile(const QString &fileName, configstring::BoardSettings &settings,
                      QTextStream &err, QByteArray *bytes = nullptr);

// One "Caption: value" a line, or with json one JSON object.
void printSettings(QTextStream &out, const configstring::BoardSettings &settings, bool json);

// A failure's message as the window's failure box begins it: a full stop added if it has none.
QString failureText(const char *message);
void tellFailure(QTextStream &err, const char *message);
// A file's failure: its own text as the failure box begins it, then its cause on a line of
// its own.
void tellFailure(QTextStream &err, const FileError &failure);

}  // namespace tarvekcli
