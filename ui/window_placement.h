#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <functional>

class QWidget;

// Where a window's frame goes so that it lies within the available area, moved no more than
// needed and never resized. When it is larger than the area, its top and left edges (the title
// bar and the first column of controls, where work starts) are the parts kept on the screen.
QPoint placeWithin(const QRect &frame, const QRect &available);

// Moves a top-level window so that its frame lies within its screen's available area.
void keepOnScreen(QWidget *window);

// The same for a window just shown, once more when the window manager has told its frame: an
// X11 window manager frames a window after it is mapped, and Qt hears of the frame with no
// event of its own, so the frame is looked for a few times over the first seconds.
// fit, if given, runs first each time (a window that changes its size to the frame's room).
void keepOnScreenOnceFramed(QWidget *window, std::function<void()> fit = {});

// The frame that a window has, or will have once shown: its own when the window manager has
// told it, else its owner's (the window it was made over), else a title bar as the style draws
// one.
QMargins frameOf(const QWidget *window);

// Every dialog and box of the program, Qt's own included, is kept within its screen when shown:
// moved there, and a resizable one (a file dialog) made no larger than the screen's room.
void KeepDialogsOnScreen();

// Moves a window so that its frame is centred over the main window's (the window it was made
// over), also before the window manager has told the size of its frame (the main window's
// frame stands in for it then).
void centreOnMainWindow(QWidget *window);
