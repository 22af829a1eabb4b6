#!/usr/bin/env bash
# Runs a test in a mount namespace of its own, with empty /tmp, /run/lock and /var/lock: the
# test plants lock files, links, pipes and device nodes there, and none of the machine's own
# folders, lock files or devices can be touched, whatever the code under test does.
#
#   private_mounts.sh COMMAND [ARGUMENTS...]
#
# Needs root (CI runs as root). Otherwise the command runs as it is, without
# TARVEK_PRIVATE_MOUNTS=1, and the tests that need the namespace skip.
set -euo pipefail

if [[ "${1:-}" == --inside ]]; then
  shift
  mounted=()
  for folder in /tmp /run/lock /var/lock; do
    real=$(readlink -f "$folder")
    [[ -d "$real" ]] || continue
    [[ " ${mounted[*]} " == *" $real "* ]] && continue
    mount -t tmpfs -o mode=1777,size=64m tarvek-test "$real"
    mounted+=("$real")
  done
  export TARVEK_PRIVATE_MOUNTS=1
  exec "$@"
fi

if [[ "$(id -u)" != 0 ]]; then
  echo "private_mounts.sh: not root, running without a namespace of its own" >&2
  exec "$@"
fi
exec unshare --mount --propagation private -- "$0" --inside "$@"
