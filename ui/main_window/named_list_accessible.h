#pragma once

// On Linux, Qt names a drop-down list after its current item and leaves the list's meaning to
// a label relation; the window's lists have no label of their own. This makes a screen reader
// name each choose-only list by its accessible name, where it has one, with its current item as
// its value.
void InstallNamedListAccessibility();
