#pragma once

// The message boxes of the whole tool. Nothing here knows the windows: the main window names
// itself as the boxes' owner (SetMessageBoxOwner), so that they stand over it.

#include <QString>
#include <exception>

class QWidget;

// The application's title: caption of every message box.
inline constexpr char ApplicationTitle[] = "TARVEK Programmer - Repeater Controller";

// The window the boxes stand over; none (null) until it is named, and once it is gone.
void SetMessageBoxOwner(QWidget *owner);

// A modal box with the text, one OK button, no icon, the application title as caption.
void ShowMessage(const QString &text);

// The same with "OK" and "Cancelar", for a step the user may not want: true for "OK".
bool AskToGoOn(const QString &text);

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
