#pragma once

// What write sends to the board, decided apart from the port: the 32 bytes, or the refusal and
// what the user is told of it.

#include "cli/exit_status.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <string_view>

namespace tarvekcli {

// A settings file's bytes, to go as they are; or changes to what the board holds; or changes
// to the file's bytes. Kept fields go as the board sent them, whatever the file or the changes
// hold.
struct WriteRequest {
    std::optional<std::string> file;  // the whole file, as read
    QStringList assignments;          // "key=value", applied in order
    QStringList kept;                 // keys whose fields stay as the board sent them
};

// The bytes to send; or the status that refuses them (a usage error, or settings that cannot be
// sent) and its message, as printed (a usage error's without the program's name and the hint).
struct WritePlan {
    ExitStatus status = Done;
    QString refusal;
    std::string config;

    bool sends() const { return status == Done; }
};

// What can be judged without the board: write judges it before the port is opened, since
// opening the port restarts the board.
WritePlan checkWrite(const WriteRequest &request);

// The bytes for the board, over what it sent (its configuration string; what follows its 32nd
// byte is not looked at): the file's bytes, or the board's, with only the named fields changed,
// every other byte as it was, even a value that the window's lists and ranges do not hold; and
// then the kept fields' bytes taken back from the board's. checkWrite's refusals come first.
WritePlan planWrite(const WriteRequest &request, std::string_view fromBoard);

}  // namespace tarvekcli
