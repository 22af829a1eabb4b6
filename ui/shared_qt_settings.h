#pragma once

#include <functional>

// Runs `step` (which may build or show a file dialog: Qt's dialogs open the settings that the
// user's Qt programs share, on Windows in the registry, and creating them creates their key
// even to read it) and removes afterwards what it left of those settings that was not there
// before and holds nothing. The tool stores nothing, not even an empty key.
void WithoutSharedQtSettingsLeft(const std::function<void()> &step);
