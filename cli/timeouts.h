#pragma once

#include "board/link.h"

namespace tarvekcli {

// How long the board is given. The product waits as the window does; tests pass short ones.
struct Timeouts {
    int readBackMs = board::readBackTimeoutMs();  // the window's watchdog ticks
    int writeMs = board::kWriteTimeoutMs;
};

}  // namespace tarvekcli
