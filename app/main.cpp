/*
 * Runs the main window under Qt's event loop and returns the loop's status.
 */
#include "ui/application.h"
#include "ui/main_window/main_window.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(ApplicationTitle));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/app_icon.png")));

    CreateWindows();
    frmPrincipal->show();
    const int status = app.exec();
    // Done while app still exists, since Qt widgets must not outlive it.
    DestroyWindows();
    return status;
}
