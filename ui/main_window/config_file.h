#pragma once

#include "settings/config_file_io.h"

// Loading and saving the board settings in ".bk" files through the main window's dialogs.
void LoadConfigFile();
// The same for a file already chosen (named at start); nothing happens when it is no file.
void LoadConfigFileNamed(const QString &fileName);
void SaveConfigFile();
