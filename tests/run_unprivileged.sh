#!/usr/bin/env bash
# Runs a test executable as an ordinary user. Root opens any device whatever its permission bits
# or another program's exclusive hold, so those failures can only be seen without it.
#
#   run_unprivileged.sh TEST-EXECUTABLE [ARGUMENTS...]
#
# As root the executable is copied where the user "nobody" can reach it and run as that user,
# with a home of its own; otherwise it runs as it is.
set -euo pipefail

test_executable=$1
shift
if [[ "$(id -u)" != 0 ]]; then
  exec "$test_executable" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
install -m 755 "$test_executable" "$work/"
mkdir -m 700 "$work/home"
chown nobody:nogroup "$work/home"

cd "$work"
status=0
# The user's folders go with its home: those the suite gives root's run are not nobody's.
setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env HOME="$work/home" XDG_RUNTIME_DIR="$work/home" TMPDIR="$work/home" \
  XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  "$work/$(basename "$test_executable")" "$@" || status=$?
exit "$status"
