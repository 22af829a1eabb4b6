/*
 * Moves the board settings between the main window's controls and their configuration string, and
 * tells whether they may leave the window. The table board::kSettings drives both directions: an
 * entry gives the control's name, its kind and the BoardSettings member for its value, so reading
 * and writing must agree on what a kind means. A refusal found by the checks goes to ShowRefusal,
 * which tells the user and moves the focus to the field that RefusedField picks.
 */
#include "ui/main_window/config_controls.h"

#include "board/settings_values.h"
#include "rules/config_string.h"
#include "ui/main_window/widgets/limited_edit.h"
#include "ui/main_window/main_window_controls.h"
#include "ui/message_boxes.h"

#include <QLineEdit>

namespace {

using board::ControlKind;
using board::Setting;
using configstring::BoardSettings;

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}
QString fromUtf8(const std::string &text)
{
    // The size is passed along, so a zero byte inside the text does not cut it short.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The callers use the result at once, so a setting's control must be the object name of a widget
// under centralwidget, and its kind must match that widget's class.
template <typename Control>
Control *controlOf(const Setting &setting)
{
    return MainWindowControls().centralwidget->findChild<Control *>(QLatin1String(setting.control));
}

// Reading an up-down's position brings it back into its range, edit included.
void readControl(const Setting &setting, BoardSettings &settings)
{
    switch (setting.kind) {
    case ControlKind::Text:
    case ControlKind::Number:
        settings.*setting.text = utf8(controlOf<QLineEdit>(setting)->text());
        break;
    case ControlKind::Stepped:
        settings.*setting.number = controlOf<UpDown>(setting)->position();
        break;
    case ControlKind::List:
        settings.*setting.number = controlOf<QComboBox>(setting)->currentIndex();
        break;
    case ControlKind::Flag:
        settings.*setting.flag = controlOf<QCheckBox>(setting)->isChecked();
        break;
    }
}

// An up-down takes any position and shows it until it is next read; a list keeps its choice
// when told an index it does not hold, and -1 clears it.
void writeControl(const Setting &setting, const BoardSettings &settings)
{
    switch (setting.kind) {
    case ControlKind::Text:
    case ControlKind::Number:
        controlOf<QLineEdit>(setting)->setText(fromUtf8(settings.*setting.text));
        break;
    case ControlKind::Stepped:
        controlOf<UpDown>(setting)->setPosition(settings.*setting.number);
        break;
    case ControlKind::List:
        if (board::listTakes(setting, settings.*setting.number))
            controlOf<QComboBox>(setting)->setCurrentIndex(settings.*setting.number);
        break;
    case ControlKind::Flag:
        controlOf<QCheckBox>(setting)->setChecked(settings.*setting.flag);
        break;
    }
}

}  // namespace

QByteArray BuildConfigString()
{
    BoardSettings settings;
    for (const Setting &setting : board::kSettings)
        readControl(setting, settings);
    return QByteArray::fromStdString(board::buildFrom(settings));
}

void ApplyConfigString(const QByteArray &text)
{
    // The whole text is parsed before the first control is written: an exception from parse leaves
    // the loop unreached and the window as it was.
    const BoardSettings settings =
        configstring::parse(std::string_view(text.constData(), size_t(text.size())));
    for (const Setting &setting : board::kSettings)
        writeControl(setting, settings);
}

configstring::Refusal CheckPasswordLength()
{
    // The password is checked as UTF-8, where an accented letter takes two bytes: "açb" is three
    // characters but arrives as four bytes.
    return configstring::checkPassword(utf8(MainWindowControls().senha->text()));
}

QWidget *RefusedField(configstring::Refusal why)
{
    Ui::TfrmPrincipal &w = MainWindowControls();
    switch (why) {
    case configstring::Refusal::None:
        return nullptr;
    case configstring::Refusal::PasswordLength:
        return w.senha;
    case configstring::Refusal::Unloadable:
        break;
    }
    // The first field that fails wins: with letters in both, senha is returned, and edtTolerancia
    // comes up only once senha holds digits alone.
    for (QLineEdit *number : {w.senha, w.edtTolerancia}) {
        if (!allDigits(number->text()))
            return number;
    }
    return w.edtIndicativo;
}

OutgoingConfig BuildCheckedConfigString()
{
    OutgoingConfig config;
    config.text = BuildConfigString();
    // The check runs on the same bytes that are returned, so the verdict belongs to exactly the
    // text the caller goes on to use.
    config.refusal = configstring::checkOutgoing(
        std::string_view(config.text.constData(), size_t(config.text.size())));
    return config;
}

bool ShowRefusal(configstring::Refusal why, const QByteArray &config)
{
    if (why == configstring::Refusal::None)
        return false;
    ShowMessage(QString::fromStdString(configstring::refusalText(
        why, std::string_view(config.constData(), size_t(config.size())))));
    // The user goes on where the value must be corrected, not on the button that was refused.
    if (QWidget *field = RefusedField(why)) {
        field->setFocus(Qt::OtherFocusReason);
        if (auto *edit = qobject_cast<QLineEdit *>(field))
            edit->selectAll();
    }
    return true;
}
