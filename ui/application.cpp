#include "ui/application.h"

#include "ui/about/about_window.h"
#include "ui/main_window/main_window.h"
#include "ui/port_chooser/port_chooser.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <cstdlib>

void CreateWindows()
{
    // Each constructor assigns its own reference first, so handlers that run while a
    // window is being built can already use it.
    new TfrmPrincipal;
    new TForm1(frmPrincipal);
    new TfrmSobre(frmPrincipal);
}

void DestroyWindows()
{
    delete frmSobre;
    delete Form1;
    delete frmPrincipal;
}

int RunApplication()
{
    QApplication::setApplicationName(QString::fromUtf8(ApplicationTitle));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/app_icon.png")));
    CreateWindows();
    frmPrincipal->show();
    const int status = QApplication::exec();
    DestroyWindows();
    return status;
}

void ShowMessage(const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(ApplicationTitle), text,
                    QMessageBox::Ok, frmPrincipal);
    box.exec();
}

QString FailureText(const QString &message)
{
    QString text = message;
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text + QStringLiteral("\n\nPress OK to ignore and risk data corruption.\n"
                                 "Press Abort to kill the program.");
}

void ShowFailure(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(ApplicationTitle),
                    FailureText(message), QMessageBox::Ok | QMessageBox::Abort, frmPrincipal);
    box.setDefaultButton(QMessageBox::Ok);
    if (box.exec() == QMessageBox::Abort)
        std::_Exit(EXIT_FAILURE);
}
