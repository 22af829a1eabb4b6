/*
 * Keeps windows within their screen's available area, counting the frame around them, whose size
 * may become known only after they are shown. An application-wide event filter notices a dialog
 * being shown, waits for the event loop, then shrinks and moves it, and repeats this once the
 * frame is known. placeWithin does the arithmetic, keepOnScreen applies it to a window, and
 * frameOf supplies the measured margins or an estimate.
 */
#include "ui/window_placement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QStyle>
#include <QWidget>
#include <QWindow>
#include <memory>

namespace {

// Null margins stand for "not known yet": the window is hidden, has no native handle, or its frame
// has not been told.
QMargins knownFrame(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    return handle && window->isVisible() ? handle->frameMargins() : QMargins();
}

QRect outerRect(const QWidget *window)
{
    const QMargins frame = frameOf(window);
    // pos() is the frame's corner but size() leaves the frame out: 400 x 300 with side and bottom
    // margins of 4 and a top of 30 makes 408 x 334.
    return QRect(window->pos(), window->size().grownBy(frame));
}

// The window a secondary window belongs to: the main window, which each is made over.
const QWidget *ownerOf(const QWidget *window)
{
    return window->parentWidget() ? window->parentWidget()->window() : nullptr;
}

}  // namespace

QMargins frameOf(const QWidget *window)
{
    QMargins frame = knownFrame(window);
    if (frame.isNull() && ownerOf(window))
        frame = knownFrame(ownerOf(window));
    if (frame.isNull())
        frame.setTop(window->style()->pixelMetric(QStyle::PM_TitleBarHeight));
    return frame;
}

QPoint placeWithin(const QRect &frame, const QRect &available)
{
    // Top and left are corrected last, so they win when the frame does not fit. A frame from 100
    // to 1299 in an area from 0 to 1079 first moves up by 220 to -120, then back to 0.
    QPoint at = frame.topLeft();
    if (frame.bottom() > available.bottom())
        at.ry() -= frame.bottom() - available.bottom();
    if (at.y() < available.top())
        at.setY(available.top());
    if (frame.right() > available.right())
        at.rx() -= frame.right() - available.right();
    if (at.x() < available.left())
        at.setX(available.left());
    return at;
}

void keepOnScreen(QWidget *window)
{
    const QRect frame = outerRect(window);
    // Null when the corner lies off every screen; the window's own screen then serves.
    QScreen *screen = QGuiApplication::screenAt(frame.topLeft());
    if (!screen)
        screen = window->screen();
    if (!screen)
        return;
    const QPoint at = placeWithin(frame, screen->availableGeometry());
    if (at != frame.topLeft())
        window->move(at);
}

void keepOnScreenOnceFramed(QWidget *window, std::function<void()> fit)
{
    if (fit)
        fit();
    keepOnScreen(window);
    if (!knownFrame(window).isNull())
        return;
    // Looked for every 100 ms for 3 s; with no window manager no frame ever comes.
    auto *look = new QTimer(window);
    look->setInterval(100);
    // Shared, because a lambda that is not mutable cannot change a count captured by value.
    auto tries = std::make_shared<int>(30);
    QObject::connect(look, &QTimer::timeout, window,
                     [look, tries, fit = std::move(fit), window = QPointer(window)] {
                         // A known frame means one last fit and move. Otherwise the count drops
                         // and the timer runs on, until the 30th try falls through to the stop
                         // below.
                         if (window && !knownFrame(window).isNull()) {
                             if (fit)
                                 fit();
                             keepOnScreen(window);
                         } else if (window && --*tries > 0) {
                             return;
                         }
                         look->deleteLater();
                         look->stop();
                     });
    look->start();
}

namespace {

// A resizable window no larger than its screen's room, then moved within it.
void clampToScreen(QWidget *window)
{
    if (!window || !window->isVisible())
        return;
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    const QSize room = screen->availableGeometry().size().shrunkBy(frameOf(window));
    const QSize size = window->size();
    // The window's own limits outrank the room: 1000 wide with a minimum of 900 in a room of 800
    // becomes 900, and a fixed-size window keeps its size.
    const QSize fitted =
        size.boundedTo(room).expandedTo(window->minimumSize()).boundedTo(window->maximumSize());
    if (fitted != size)
        window->resize(fitted);
    keepOnScreen(window);
}

class DialogsOnScreen : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto *window = static_cast<QWidget *>(watched);
        // Dialogs, boxes and tool windows (the main window is none of them).
        if (!window->isWindow()
            || (window->windowType() != Qt::Dialog && window->windowType() != Qt::Tool
                && window->windowType() != Qt::Sheet))
            return false;
        // After the window's own placement (a chooser centres itself when shown), and again
        // once the window manager has framed it.
        QTimer::singleShot(0, window, [window = QPointer<QWidget>(window)] {
            if (window && window->isVisible())
                keepOnScreenOnceFramed(window, [window] { clampToScreen(window); });
        });
        // False lets the show event go on to the window.
        return false;
    }
};

}  // namespace

void KeepDialogsOnScreen()
{
    // One filter serves the whole program; a second would handle each dialog twice.
    static DialogsOnScreen *filter = nullptr;
    if (filter)
        return;
    filter = new DialogsOnScreen(qApp);
    qApp->installEventFilter(filter);
}

void centreOnMainWindow(QWidget *window)
{
    const QWidget *owner = ownerOf(window);
    if (!owner)
        return;
    // Half the difference goes on each side: a main window 1000 wide at x 200 puts a window 400
    // wide at x 500.
    const QRect main = owner->frameGeometry();
    const QSize outer = window->size().grownBy(frameOf(window));
    window->move(main.x() + (main.width() - outer.width()) / 2,
                 main.y() + (main.height() - outer.height()) / 2);
}
