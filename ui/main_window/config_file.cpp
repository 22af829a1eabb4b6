#include "ui/main_window/config_file.h"

#include "ui/main_window/config_controls.h"
#include "ui/main_window/main_window_controls.h"
#include "ui/message_boxes.h"
#include "ui/shared_qt_settings.h"
#include "ui/user_store.h"

#include "settings/config_file_io.h"

#include <QDir>
#include <QFileDialog>

namespace {

// Where each dialog keeps the name last chosen in it, so the next use offers it again.
constexpr char kLastFile[] = "lastChosenFile";

// The name chosen in the main window's dialog, built on first use; empty when the dialog was
// cancelled. Building and showing it leave nothing of Qt's shared settings behind.
QString chooseFile(QFileDialog *(*dialogOf)())
{
    QString chosen;
    WithoutSharedQtSettingsLeft([&chosen, dialogOf] {
        QFileDialog *dialog = dialogOf();
        const QString last = dialog->property(kLastFile).toString();
        if (!last.isEmpty())
            dialog->selectFile(last);
        if (dialog->exec() != QDialog::Accepted)
            return;
        chosen = dialog->selectedFiles().value(0);
        if (!chosen.isEmpty())
            dialog->setProperty(kLastFile, chosen);
    });
    return chosen;
}

}  // namespace

void SaveConfigFile()
{
    // Settings the board would refuse would not load back either: the same checks as sending.
    if (ShowRefusal(CheckPasswordLength()))
        return;
    // Kept in a variable; the hidden Memo2 control is not used as a buffer.
    const OutgoingConfig config = BuildCheckedConfigString();
    if (ShowRefusal(config.refusal, config.text))
        return;

    const QString fileName = chooseFile(MainWindowSaveDialog);
    if (fileName.isEmpty())
        return;

    WriteConfigFile(fileName, config.text);
    RememberRecentFile(fileName);

    ShowMessage(QStringLiteral("Configuraçoes Salvas em Arquivo!\n")
                + QDir::toNativeSeparators(fileName));
}

void LoadConfigFile()
{
    LoadConfigFileNamed(chooseFile(MainWindowOpenDialog));
}

void LoadConfigFileNamed(const QString &fileName)
{
    if (!IsConfigFile(fileName))
        return;
    const QByteArray text = ReadConfigFile(fileName);

    ApplyConfigString(text);
    RememberRecentFile(fileName);
    ShowMessage(QStringLiteral("Arquivo carregado com sucesso!"));
}
