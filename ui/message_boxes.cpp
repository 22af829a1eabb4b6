/*
 * Builds each modal box on the stack over the window held in one shared QPointer, and blocks in
 * exec() until it is answered. Until SetMessageBoxOwner has run, and after that window is
 * destroyed, the pointer is null and a box has no parent. RunGuarded in the header passes an
 * escaped exception's text to ShowFailure.
 */
#include "ui/message_boxes.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <cstdlib>

namespace {

QPointer<QWidget> &owner()
{
    static QPointer<QWidget> window;
    return window;
}

// The text of the failure box for a failure's message.
QString FailureText(const QString &message)
{
    // "Port lost" gains its full stop and "Port lost." stays as it is; an empty message becomes a
    // lone ".".
    QString text = message;
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text
        + QStringLiteral("\n\nPress OK to ignore and risk data corruption.\n"
                         "Press Abort to kill the program.");
}

}  // namespace

void SetMessageBoxOwner(QWidget *window)
{
    owner() = window;
}

void ShowMessage(const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(ApplicationTitle), text, QMessageBox::Ok,
                    owner());
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.exec();
}

bool AskToGoOn(const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(ApplicationTitle), text,
                    QMessageBox::Ok | QMessageBox::Cancel, owner());
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Cancelar"));
    // Return and Escape both give Cancel here, so true takes a deliberate OK.
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

void ShowFailure(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(ApplicationTitle),
                    FailureText(message), QMessageBox::Ok | QMessageBox::Abort, owner());
    box.setDefaultButton(QMessageBox::Ok);
    // The text names these two buttons in English.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.button(QMessageBox::Abort)->setText(QStringLiteral("Abort"));
    if (box.exec() == QMessageBox::Abort)
        std::_Exit(EXIT_FAILURE);
}
