#!/usr/bin/env bash
# Runs a test in a network namespace of its own, with only a loopback in it, and a mount
# namespace whose /etc/resolv.conf names a name server on that loopback (the test plays it).
# Whatever the code under test does, no packet and no name look-up leaves the namespace, and
# the test may put nftables rules on its loopback.
#
#   own_network.sh COMMAND [ARGUMENTS...]
#
# As root with plain namespaces; as an ordinary user in a user namespace of its own, where the
# system allows one. Otherwise the command runs as it is, without TARVEK_OWN_NETWORK=1, and the
# tests that need the namespace skip.
set -euo pipefail

if [[ "${1:-}" == --inside ]]; then
  shift
  ip link set lo up
  # ser2net's look-up of its own listening address (AI_ADDRCONFIG) wants an address besides
  # 127.0.0.1 on some interface: one more on the loopback, reached by nothing else.
  ip addr add 10.254.0.1/32 dev lo
  export TARVEK_OWN_NETWORK=1
  if [[ "${TARVEK_NO_PRIVATE_MOUNTS:-}" == 1 ]]; then
    # No mount of ours can be kept from the machine: the machine's resolv.conf stays, and the
    # tests that play the name server skip.
    exec "$@"
  fi
  resolv=$(mktemp)
  printf 'nameserver 127.0.0.1\n' >"$resolv"
  mount --bind "$resolv" /etc/resolv.conf
  export TARVEK_OWN_RESOLVER=1
  status=0
  "$@" || status=$?
  umount /etc/resolv.conf || true
  rm -f "$resolv"
  exit "$status"
fi

if [[ "$(id -u)" == 0 ]]; then
  # In a plain chroot the root is no mount point: its mounts cannot be made private, so the
  # namespace is the network's alone.
  if ! mountpoint -q /; then
    echo "own_network.sh: the root folder is no mount point (a plain chroot?): a network" \
      "namespace without a name server of its own" >&2
    exec env TARVEK_NO_PRIVATE_MOUNTS=1 unshare --net -- "$0" --inside "$@"
  fi
  exec unshare --net --mount --propagation private -- "$0" --inside "$@"
fi
if unshare --user --map-root-user --net --mount true 2>/dev/null; then
  exec unshare --user --map-root-user --net --mount --propagation private -- "$0" --inside "$@"
fi
echo "own_network.sh: no network namespace for this user, running on the machine's own" >&2
exec "$@"
