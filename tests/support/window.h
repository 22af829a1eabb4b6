#pragma once

#include <QStringList>

// What a reader of the main window sees of every setting, in field order: the texts of the
// edits, the lists' selection indexes, "on"/"off" for the boxes.
QStringList shownSettings();

// Creates the windows afresh and shows the main window; false if it never became exposed.
bool showFreshWindows();
