#pragma once

// The console pane (ConsoleView) to a screen reader: an editable-text role in the read-only
// state, so that it offers the text, the caret and the selection as an edit does, with lines
// as the pane shows them. Once per process; each console installs it when made.
void InstallConsoleAccessibility();
