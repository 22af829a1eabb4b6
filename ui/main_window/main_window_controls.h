#pragma once

// The main window's controls under their designer names, for the procedures that work on the
// window directly (the settings and the files), without the window's class: the window uses
// those procedures, and neither includes the other. Valid while the main window exists.

#include "ui_main_window.h"

class QFileDialog;

Ui::TfrmPrincipal &MainWindowControls();

// The main window's two file dialogs, each built when first asked for.
QFileDialog *MainWindowOpenDialog();
QFileDialog *MainWindowSaveDialog();
