#pragma once

#include "rules/config_string.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>

// The application's title: caption of every message box.
inline constexpr char ApplicationTitle[] = "TARVEK Programmer - Repeater Controller";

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

// A modal box with the text, one OK button, no icon, the application title as caption.
void ShowMessage(const QString &text);

// Tells the user why settings may not leave the window, when they may not; true then.
bool ShowRefusal(configstring::Refusal why, const QByteArray &config = QByteArray());

// The application's default failure handler: OK returns to the event loop, Abort ends the
// program at once.
void ShowFailure(const QString &message);

// Runs one handler. A failure that the handler does not catch ends here, never inside Qt.
template <typename Handler>
void RunGuarded(Handler &&handler)
{
    try {
        handler();
    } catch (const std::exception &failure) {
        ShowFailure(QString::fromUtf8(failure.what()));
    } catch (...) {
        ShowFailure(QStringLiteral("Unknown failure"));
    }
}
