// Shows the failure box, answers Abort, and reports whether control ever came back.

#include "ui/application.h"
#include "ui/main_window/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>

// A timer armed before the throwing call clicks Abort from inside the modal box's own event loop,
// while main is still blocked in RunGuarded.
int main(int argc, char *argv[])
{
    // Read when QApplication is constructed, so it must be set first; no display is then needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CreateWindows();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            std::printf("box shown\n");
            // Piped stdout is buffered, and an abort would lose the line.
            std::fflush(stdout);
            box->button(QMessageBox::Abort)->click();
        }
    });
    poll.start(5);
    RunGuarded([] { throw std::runtime_error("probe failure"); });
    std::printf("returned\n");
    return 0;
}
