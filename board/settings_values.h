#pragma once

// What the window's controls do with the board's settings, written once against the settings
// table: what they hold at start-up, what they take from a loaded configuration string, what
// they build, and how a value is shown and named.

#include "board/settings_table.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace board {

// What the setting controls hold when the window starts.
BoardSettings startSettings();

// Whether a list takes this index: -1 (no selection) or one of its items. A list keeps its
// choice when told an index it does not hold.
bool listTakes(const Setting &list, int index);

// Loaded settings put into the controls: each is taken, but for an index a list does not hold.
void loadInto(BoardSettings &controls, const BoardSettings &loaded);

// The configuration string the controls build: the stepped settings brought into their ranges.
std::string buildFrom(BoardSettings controls);

// "Caption: value", one a line, in the window's order.
QStringList settingLines(const BoardSettings &settings);
// The settings under their keys, for scripts.
QJsonObject settingsJson(const BoardSettings &settings);
// "Caption: old -> new" for each setting that differs, in the window's order.
QStringList settingDifferences(const BoardSettings &from, const BoardSettings &to);

// Changes one setting from "key=value" as the window's control would take it: a number within
// the control's range, an item's index, a flag word, a text. Empty on success, else why not.
QString applyAssignment(BoardSettings &settings, const QString &assignment);

}  // namespace board
