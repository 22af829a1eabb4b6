#!/usr/bin/env bash
# Runs a command under a window manager (openbox) on the current X display, as on a desktop:
# windows get frames, and a frame's title bar can leave the screen. The command starts once the
# window manager has started (its --startup command has run, up to 20 s on a loaded machine),
# so that its window is managed from the first map; the tests wait for their window's frame.
set -euo pipefail
manager=$1
shift
ready=$(mktemp -d)
"$manager" --startup "touch $ready/started" >/dev/null 2>&1 &
manager_pid=$!
trap 'kill "$manager_pid" 2>/dev/null || true; rm -rf "$ready"' EXIT
for _ in $(seq 200); do
  [[ -e "$ready/started" ]] && break
  sleep 0.1
done
TARVEK_WINDOW_MANAGER=$(basename "$manager") "$@"
