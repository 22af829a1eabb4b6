#pragma once

// What the window's controls do with the board's settings, written once against the settings
// table: which list indexes they take, what they build, and how a value is shown and named.

#include "board/settings_table.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

namespace board {

// Whether a list takes this index: -1 (no selection) or one of its items. A list keeps its
// choice when told an index it does not hold.
bool listTakes(const Setting &list, int index);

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

// Whether the configuration string carries this character as one byte the board keeps:
// printable ASCII only. A control character would end the board's own line when it echoes it.
bool boardHolds(QChar c);
bool boardHolds(std::string_view bytes);
// Why a text setting's value cannot go to the board, in the window's words; empty when it can.
QString characterRefusal(const Setting &setting, const QString &value);
// The same for "key=value"; empty also for keys that are no text setting.
QString assignmentCharacterRefusal(const QString &assignment);
// Why this configuration string cannot go to the board as they are; empty when they can.
QString configurationCharacterRefusal(std::string_view config);

// The configuration string with one setting's field replaced by its value in the settings,
// padded as building pads it; every other byte stays. An over-long value shifts what follows.
std::string withField(std::string config, const Setting &setting, const BoardSettings &settings);

// Text with control characters shown as their symbols, so that nothing printed can drive the
// terminal (the console pane shows them so too).
QString visibleText(const QString &text);
QString visibleText(std::string_view bytes);

}  // namespace board
