#pragma once

#include "settings/config_file_io.h"

// Loading and saving the board settings in ".bk" files through the main window's dialogs.
void LoadConfigFile();
void SaveConfigFile();
