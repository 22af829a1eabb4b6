#pragma once

// How a lock file in the way is known not to be held: the lock files' judgement and the open's
// diagnosis both speak of it.
// NotTheHolders: another user's file, in a folder anyone may write, naming a process that is
// not that user's.
enum class LockStaleness { HolderEnded, OwnProcess, EarlierBoot, NoSuchProcess, NotTheHolders };

// A lock file that names no process counts as abandoned once it is this old, as QLockFile
// (and so every Qt program) has it.
inline constexpr int kUnknownLockAgeSeconds = 30;
