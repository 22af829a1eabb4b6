#pragma once

// The main window's link state, as the tests read it: the window's own value, checked each time
// against what the user sees of it.

#include "ui/main_window/main_window.h"

#include <QTest>

using Link = TfrmPrincipal::LinkState;

// The window's link state. Where the buttons, the reading label, the watchdog or the port say
// otherwise, a disagreement is counted (takeViewDisagreements()).
Link linkState();

// The disagreements linkState() has seen since the last call; each test's end checks for none.
int takeViewDisagreements();

const char *linkStateName(Link state);

namespace QTest {
template <>
char *toString(const Link &state);
}  // namespace QTest
