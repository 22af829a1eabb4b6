#pragma once

// A read-only edit stepped by an up-down control is, to the user, a spin button: this gives it
// that form for a screen reader, with the number as its value, the control's range and its
// caption as the name, and the steps as its only way to change.
void InstallSteppedFieldAccessibility();

class QLineEdit;
// Drops what the accessibility layer made of the edit before it was bound, so that it is made
// again in the stepped form.
void ForgetAccessibleForm(QLineEdit *edit);
