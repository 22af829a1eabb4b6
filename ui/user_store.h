#pragma once

// What the tool remembers for the user between runs, in one file of the user's own
// (~/.config/tarvek/tarvek-programmer.ini on Linux, AppData\Local\tarvek on Windows): the
// network addresses used, the serial port used last and the settings files used last. What is
// read back is bounded and checked like anything typed.

#include <QSettings>
#include <QString>
#include <QStringList>

// The user's own settings file. Named outright: the program sends Qt's default settings
// nowhere, so that the file dialogs store nothing.
QSettings UserSettings();

// Stores the list under the key with the value first (and only once), at most `limit` long.
void RememberFirst(const QString &key, QStringList list, const QString &value, int limit);

// The serial port that a connection last opened; empty until one has.
QString LastPort();
void RememberLastPort(const QString &device);

// The settings files last loaded or saved, newest first, at most kRecentFiles of them.
inline constexpr int kRecentFiles = 5;
QStringList RecentFiles();
void RememberRecentFile(const QString &fileName);
