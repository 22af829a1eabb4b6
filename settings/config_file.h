#pragma once

// Loading and saving the board settings in ".bk" files through the main window's dialogs.
void LoadConfigFile();
void SaveConfigFile();
