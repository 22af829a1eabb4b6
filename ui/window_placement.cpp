#include "ui/window_placement.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QStyle>
#include <QWidget>
#include <QWindow>
#include <memory>

namespace {

QMargins knownFrame(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    return handle && window->isVisible() ? handle->frameMargins() : QMargins();
}

// The window a secondary window belongs to: the main window, which each is made over.
const QWidget *ownerOf(const QWidget *window)
{
    return window->parentWidget() ? window->parentWidget()->window() : nullptr;
}

// The frame that a window has, or will have once shown: its own when the window manager has
// told it, else its owner's, else a title bar as the style draws one.
QMargins frameOf(const QWidget *window)
{
    QMargins frame = knownFrame(window);
    if (frame.isNull() && ownerOf(window))
        frame = knownFrame(ownerOf(window));
    if (frame.isNull())
        frame.setTop(window->style()->pixelMetric(QStyle::PM_TitleBarHeight));
    return frame;
}

QRect outerRect(const QWidget *window)
{
    const QMargins frame = frameOf(window);
    return QRect(window->pos(), window->size().grownBy(frame));
}

}  // namespace

QPoint placeWithin(const QRect &frame, const QRect &available)
{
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
    QScreen *screen = QGuiApplication::screenAt(frame.topLeft());
    if (!screen)
        screen = window->screen();
    if (!screen)
        return;
    const QPoint at = placeWithin(frame, screen->availableGeometry());
    if (at != frame.topLeft())
        window->move(at);
}

void keepOnScreenOnceFramed(QWidget *window)
{
    keepOnScreen(window);
    if (!knownFrame(window).isNull())
        return;
    // Looked for every 100 ms for 3 s; with no window manager no frame ever comes.
    auto *look = new QTimer(window);
    look->setInterval(100);
    auto tries = std::make_shared<int>(30);
    QObject::connect(look, &QTimer::timeout, window, [look, tries, window = QPointer(window)] {
        if (window && !knownFrame(window).isNull())
            keepOnScreen(window);
        else if (window && --*tries > 0)
            return;
        look->deleteLater();
        look->stop();
    });
    look->start();
}

void centreOnMainWindow(QWidget *window)
{
    const QWidget *owner = ownerOf(window);
    if (!owner)
        return;
    const QRect main = owner->frameGeometry();
    const QSize outer = window->size().grownBy(frameOf(window));
    window->move(main.x() + (main.width() - outer.width()) / 2,
                 main.y() + (main.height() - outer.height()) / 2);
}
