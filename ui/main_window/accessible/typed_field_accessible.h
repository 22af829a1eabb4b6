#pragma once

// Qt 6.4's line-edit interface answers a text attribute run as an empty range at the offset
// asked, and a screen reader that splits the text by runs drops the last character (Orca speaks
// "N0CAL" for "N0CALL", "site.b" for "site.bk" in a file dialog's name field). This gives every
// line edit of the program, Qt's own included (the file dialogs' name field, an editable list's
// editor), an interface whose every way of reading gives the whole text, and whose editing goes
// through the same limits as typing.
void InstallTypedFieldAccessibility();
