#!/usr/bin/env bash
# Runs a command under a window manager (openbox) on the current X display, as on a desktop:
# windows get frames, and a frame's title bar can leave the screen. The window manager frames
# the windows that exist when it starts too, so the command need not wait for it; the tests
# wait for their window's frame.
set -euo pipefail
manager=$1
shift
"$manager" >/dev/null 2>&1 &
manager_pid=$!
trap 'kill "$manager_pid" 2>/dev/null || true' EXIT
TARVEK_WINDOW_MANAGER=$(basename "$manager") "$@"
