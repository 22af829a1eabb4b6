#pragma once

#include "rules/config_string.h"

#include <QByteArray>

// The configuration string built from the main window's setting controls. Reading the
// up-down positions brings them back into their ranges; nothing else changes.
QByteArray BuildConfigString();

// Puts a configuration string into the main window's setting controls. Every numeric field
// is checked first: a malformed text throws configstring::ConversionError for its first bad
// field and changes no setting at all.
void ApplyConfigString(const QByteArray &text);

// The checks that settings pass before they leave the window, for the board or for a file.
// They say why they refuse; the window tells the user (ShowRefusal).
configstring::Refusal CheckPasswordLength();  // the DTMF password must be 4 bytes

class QWidget;
// The field to correct after a refusal: the password after its length; after a string that
// would not load back, a number field that holds more than digits, else the call sign.
QWidget *RefusedField(configstring::Refusal why);

// Tells the user why settings may not leave the window, when they may not, and puts the focus
// on the field to correct (RefusedField); true then.
bool ShowRefusal(configstring::Refusal why, const QByteArray &config = QByteArray());

// The string built from the controls, and whether it may leave the window: only 32 bytes that
// ApplyConfigString would take back.
struct OutgoingConfig {
    QByteArray text;
    configstring::Refusal refusal = configstring::Refusal::None;
};
OutgoingConfig BuildCheckedConfigString();
