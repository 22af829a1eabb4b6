#!/usr/bin/env bash
# Runs a command with an accessibility bus of its own: a private D-Bus session in which the
# AT-SPI bus launcher starts the accessibility bus and its registry, as in a desktop session,
# with a runtime folder of its own, where the bus launcher and a speech server keep their
# sockets: nothing of another session of the same user (another test's, a desktop's) is met.
# Call it inside an X server.
set -euo pipefail
if [[ "${1:-}" != --inside ]]; then
  runtime=$(mktemp -d "${TMPDIR:-/tmp}/tarvek-runtime-XXXXXX")
  trap 'rm -rf "$runtime"' EXIT
  status=0
  XDG_RUNTIME_DIR="$runtime" dbus-run-session -- "$0" --inside "$@" || status=$?
  exit "$status"
fi
shift
# Asking for the bus's address starts the launcher (D-Bus activation) and waits for it.
for _ in $(seq 50); do
  if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
      >/dev/null 2>&1; then
    break
  fi
  sleep 0.2
done
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$@"
