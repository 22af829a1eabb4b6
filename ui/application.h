#pragma once

#include "ui/message_boxes.h"

#include <QStringList>

// Creates the three windows in their fixed order (main window, port chooser, about box) and
// sets their process-wide references; DestroyWindows ends them in reverse.
void CreateWindows();
void DestroyWindows();

// Starts the tool on an existing application object: title, icon, the windows, and the event
// loop until the main window is closed.
int RunApplication();

// Loads the settings file named after the program's name in the arguments, as "Carregar de
// Arquivo" loads a chosen one, with the same messages (the desktop opens a .bk file so).
void LoadStartFile(const QStringList &arguments);
