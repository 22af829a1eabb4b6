#pragma once

#include <QByteArray>

// The configuration string built from the main window's setting controls. Reading the
// up-down positions brings them back into their ranges; nothing else changes.
QByteArray BuildConfigString();

// Puts a configuration string into the main window's setting controls. Every numeric field
// is checked first: a malformed text throws configstring::ConversionError for its first bad
// field and changes no setting at all.
void ApplyConfigString(const QByteArray &text);
