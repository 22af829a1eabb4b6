#!/usr/bin/env bash
# Runs a test in a mount namespace of its own, with empty /tmp, /run/lock and /var/lock: the
# test plants lock files, links, pipes and device nodes there, and none of the machine's own
# folders, lock files or devices can be touched, whatever the code under test does. What the
# test itself needs from those folders (a build or a clone under /tmp) stays visible.
#
#   private_mounts.sh COMMAND [ARGUMENTS...]
#
# Needs root (CI runs as root). Otherwise the command runs as it is, without
# TARVEK_PRIVATE_MOUNTS=1, and the tests that need the namespace skip.
set -euo pipefail

if [[ "${1:-}" == --inside ]]; then
  shift
  # The paths the command needs: its working folder and every argument that names a file.
  needed=("$PWD")
  for argument in "$@"; do
    [[ "$argument" == /* && -e "$argument" ]] && needed+=("$(readlink -f "$argument")")
  done
  mounted=()
  index=0
  for folder in /tmp /run/lock /var/lock; do
    real=$(readlink -f "$folder")
    [[ -d "$real" ]] || continue
    [[ " ${mounted[*]} " == *" $real "* ]] && continue
    held="$TARVEK_HELD/$index"
    index=$((index + 1))
    mkdir -p "$held"
    mount --bind "$real" "$held"
    mount -t tmpfs -o mode=1777,size=64m tarvek-test "$real"
    mounted+=("$real")
    # Each needed path under the folder comes back by its first part there (/tmp/clone).
    for path in "${needed[@]}"; do
      [[ "$path" == "$real"/* ]] || continue
      top=${path#"$real"/}
      top=${top%%/*}
      [[ -e "$real/$top" ]] && continue
      if [[ -d "$held/$top" ]]; then
        mkdir "$real/$top"
      else
        touch "$real/$top"
      fi
      mount --bind "$held/$top" "$real/$top"
    done
  done
  export TARVEK_PRIVATE_MOUNTS=1
  exec "$@"
fi

if [[ "$(id -u)" != 0 ]]; then
  echo "private_mounts.sh: not root, running without a namespace of its own" >&2
  exec "$@"
fi
# In a plain chroot the root is no mount point: its mounts cannot be made private, and a mount
# made here could reach the machine outside.
if ! mountpoint -q /; then
  echo "private_mounts.sh: the root folder is no mount point (a plain chroot?), running" \
    "without a namespace of its own" >&2
  exec "$@"
fi
# Where the namespace holds the folders it covers; outside /tmp and the lock folders.
held=$(mktemp -d /var/tmp/tarvek-held.XXXXXX)
status=0
TARVEK_HELD=$held unshare --mount --propagation private -- "$0" --inside "$@" || status=$?
# Only empty folders are removed: whatever happens, nothing of the machine goes with them.
rmdir "$held"/* "$held" 2>/dev/null || true
exit "$status"
