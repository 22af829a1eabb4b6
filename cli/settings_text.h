#pragma once

#include "settings/config_string.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace tarvekcli {

// One setting as the window labels it, with its value as the window shows it.
struct SettingText {
    QString caption;  // "Indicativo", "Beep Cortesia", ...
    QString value;    // "PY2ABC", "Beep 5", "sim", ...
};

// The thirteen settings in the window's order.
QList<SettingText> describeSettings(const configstring::BoardSettings &settings);
// "Indicativo: PY2ABC", one a line.
QStringList settingLines(const configstring::BoardSettings &settings);
// The same settings under the stable keys that scripts read (call_sign, beacon_interval, ...).
QJsonObject settingsJson(const configstring::BoardSettings &settings);
// "Caption: old -> new" for each setting that differs, in the window's order.
QStringList settingDifferences(const configstring::BoardSettings &from,
                               const configstring::BoardSettings &to);

}  // namespace tarvekcli
