#pragma once

// The board's own settings, kept before each write to it: a new file in the user's data folder
// for every write, named by the time and the board's call sign, never replaced and never
// removed by the tool. Loading one of them puts the board's old settings back into the window.

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Where the copies are: $XDG_DATA_HOME/tarvek/placa (by default ~/.local/share/tarvek/placa) on
// Linux, %LOCALAPPDATA%\tarvek\placa on Windows. Empty when the system names no such folder.
QString BoardBackupFolder();

// "2027-01-04T21-30-05 PY2ABC.bk": local time to the second, with hyphens for the colons no
// Windows name takes, then the call sign of the configuration, only its letters, digits and
// hyphens kept (anything else becomes "_"; none at all gives "sem-indicativo"). The second
// and later copies of one second get "-02", "-03"... after the time, so that names still sort
// in the order the copies were made.
QString BoardBackupName(const QByteArray &config, const QDateTime &when, int sameSecond = 1);

// Writes the configuration as the board sent it into a new file of the folder, creating the
// folder (for this user only) if it is missing. The file never takes an existing name: a
// second copy within the same second is "2027-01-04T21-30-05-02 PY2ABC.bk". Returns the new file's
// full name; throws FileError when no copy could be written, leaving nothing behind.
QString WriteBoardBackup(const QByteArray &config,
                         const QDateTime &when = QDateTime::currentDateTime());
