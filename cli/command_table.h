#pragma once

// tarvek-cli's commands, each named once: the table drives the dispatch, each command's help and
// the program's list of commands. tests/help_test.cpp holds both manual pages to it.

#include "cli/arguments.h"
#include "cli/handlers.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace tarvekcli {

struct Command {
    const char *name;
    // Its arguments after the name, as the list of commands and the manual pages give them: the
    // words first, then the options. The words say how many the command takes.
    const char *synopsis;
    const char *summary;  // what it does, in the list of commands
    // Its "Uso:" lines, one a line after "tarvek-cli NAME ", when they are not the synopsis.
    const char *usage;
    const char *help;    // what its --help says after them
    const char *flags;   // options without a value, between blanks
    const char *valued;  // options with a value, between blanks
    // It opens the board's port, and so also takes --verbose, --timeout SECONDS and --log FILE.
    bool talksToBoard;
    int (*run)(const Arguments &args, const Context &context);
};

// In the order that the list of commands and the manual pages give them.
const std::vector<Command> &commands();
const Command *findCommand(const QString &name);

// The synopsis' words: what the command takes besides its options ("PORTA", "N").
QStringList wordsOf(const Command &command);
// The options it takes, those of every command that talks to the board included.
QStringList flagsOf(const Command &command);
QStringList valuedOf(const Command &command);

// What "tarvek-cli --help" and "tarvek-cli COMMAND --help" print.
QString programHelp();
QString commandHelp(const Command &command);

}  // namespace tarvekcli
