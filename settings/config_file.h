#pragma once

#include <stdexcept>
#include <string>

// Loading and saving the board settings in ".bk" files through the main window's dialogs.
void LoadConfigFile();
void SaveConfigFile();

// A settings file that cannot be opened, created or written. Left to the failure box.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
