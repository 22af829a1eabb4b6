#pragma once

namespace tarvekcli {

// What the program's exit status tells a script.
enum ExitStatus {
    Done = 0,
    UsageError = 1,
    PortNotOpened = 2,
    NoAnswer = 3,     // the board's settings did not arrive in time
    NotLoadable = 4,  // a file or settings that cannot be loaded or sent
    SendFailed = 5,   // a write failed or did not finish in time
    PortLost = 6,
    Different = 7,     // diff --exit-code: the files' settings differ
    OutputFailed = 8,  // standard output could not be written (a full disk, a closed pipe)
    NotKept = 9,       // write --verify: the board came back with other settings than were sent
    NoBackup = 10,     // write: the board's settings could not be kept first, so nothing went
};

}  // namespace tarvekcli
