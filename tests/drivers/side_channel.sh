#!/bin/bash
# What the guest's cases share (sourced by guest_cases.sh and guest_window.sh): the side
# channel to the host's relay (tests/drivers/relay.py) on descriptor 3, and the clock.

side=""
for port in /sys/class/virtio-ports/*; do
  [[ "$(cat "$port/name" 2>/dev/null)" == rig ]] && side=/dev/$(basename "$port")
done
if [[ -z "$side" ]]; then
  echo "no side channel" >&2
  exit 1
fi
exec 3<>"$side"

ask() {  # one request; prints the answer's first line
  echo "$*" >&3
  local answer=""
  IFS= read -r -t 20 answer <&3
  echo "$answer"
}
say() { echo "$*" >&3; }
now() { date +%s%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b - a) / 1e9 }'; }
