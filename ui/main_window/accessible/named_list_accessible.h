#pragma once

// On Linux, Qt names a drop-down list after its current item and leaves the list's meaning to
// a label relation. This makes a screen reader name each choose-only list by its accessible
// name, where it has one, and hear its current item as the list's text, on focus and on each
// change; the items stay the children of the popup's list.
void InstallNamedListAccessibility();
