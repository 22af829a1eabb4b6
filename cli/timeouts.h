#pragma once

#include "board/link.h"
#include "rules/console_rows.h"

#include <cstdint>

namespace tarvekcli {

// How long the board is given. The product waits as the window does; tests pass short ones.
struct Timeouts {
    int readBackMs = board::readBackTimeoutMs();  // the window's watchdog ticks
    int writeMs = board::kWriteTimeoutMs;
    // And how much a --log file takes in one run: what the window's console keeps.
    std::uint64_t logBytes = console::HistoryBound{}.bytes;
};

}  // namespace tarvekcli
