#include "settings/config_file.h"

#include "settings/config_controls.h"
#include "ui/application.h"
#include "ui/main_window/main_window.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Only the first 32 bytes mean anything; a page is plenty and keeps a huge file from
// stalling the window or filling memory.
constexpr qint64 kReadLimit = 4096;

// Where each dialog keeps the name last chosen in it, so the next use offers it again.
constexpr char kLastFile[] = "lastChosenFile";

// The chosen name, or empty when the dialog was cancelled.
QString chooseFile(QFileDialog *dialog)
{
    const QString last = dialog->property(kLastFile).toString();
    if (!last.isEmpty())
        dialog->selectFile(last);
    if (dialog->exec() != QDialog::Accepted)
        return {};
    const QString chosen = dialog->selectedFiles().value(0);
    if (!chosen.isEmpty())
        dialog->setProperty(kLastFile, chosen);
    return chosen;
}

std::string quoted(const QString &fileName)
{
    return "\"" + fileName.toStdString() + "\"";
}

}  // namespace

void SaveConfigFile()
{
    // Settings the board would refuse would not load back either: the same checks as sending.
    if (!CheckPasswordLength())
        return;
    // Kept in a variable; the hidden Memo2 control is not used as a buffer.
    const std::optional<QByteArray> config = BuildCheckedConfigString();
    if (!config)
        return;

    const QString fileName = chooseFile(frmPrincipal->SaveDialog1);
    if (fileName.isEmpty())
        return;

    // The old file is replaced only by a complete new one.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(*config) != config->size() || !file.commit())
        throw FileError("Unable to create file " + quoted(fileName));

    ShowMessage(QStringLiteral("Configuraçoes Salvas em Arquivo!\n") + fileName);
}

void LoadConfigFile()
{
    const QString fileName = chooseFile(frmPrincipal->OpenDialog1);
    // Folders, devices and pipes are no settings files; opening a pipe could even block.
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile())
        return;

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError("Unable to open file " + quoted(fileName));
    const QByteArray text = file.read(kReadLimit);
    if (file.error() != QFileDevice::NoError)
        throw FileError("Unable to open file " + quoted(fileName));
    file.close();

    ApplyConfigString(text);
    ShowMessage(QStringLiteral("Arquivo carregado com sucesso!"));
}
