#pragma once

#include <QByteArray>
#include <optional>

// The configuration string built from the main window's setting controls. Reading the
// up-down positions brings them back into their ranges; nothing else changes.
QByteArray BuildConfigString();

// Puts a configuration string into the main window's setting controls. Every numeric field
// is checked first: a malformed text throws configstring::ConversionError for its first bad
// field and changes no setting at all.
void ApplyConfigString(const QByteArray &text);

// The checks that settings pass before they leave the window, for the board or for a file.
// Each shows the user why it refuses.
bool CheckPasswordLength();  // the DTMF password must be 4 bytes
std::optional<QByteArray> BuildCheckedConfigString();  // only a 32-byte string
