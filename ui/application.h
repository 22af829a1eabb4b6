#pragma once

#include "ui/message_boxes.h"

#include <QStringList>
#include <functional>

// Creates the three windows in their fixed order (main window, port chooser, about box) and
// sets their process-wide references; DestroyWindows ends them in reverse.
void CreateWindows();
void DestroyWindows();

// Runs `step` (which may build or show a file dialog: Qt's dialogs open the settings that the
// user's Qt programs share, on Windows in the registry, and creating them creates their key
// even to read it) and removes afterwards what it left of those settings that was not there
// before and holds nothing. The tool stores nothing, not even an empty key.
void WithoutSharedQtSettingsLeft(const std::function<void()> &step);

// Starts the tool on an existing application object: title, icon, the windows, and the event
// loop until the main window is closed.
int RunApplication();

// Loads the settings file named after the program's name in the arguments, as "Carregar de
// Arquivo" loads a chosen one, with the same messages (the desktop opens a .bk file so).
void LoadStartFile(const QStringList &arguments);
