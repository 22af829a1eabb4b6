#!/bin/bash
# The cases on the kernel's own serial drivers, run inside the rig's virtual machine
# (scripts/test-drivers): tarvek-cli on an FTDI adapter (ftdi_sio, /dev/ttyUSB0) and on a 16550
# UART (8250, /dev/ttyS1), with the simulated board on the host's end of each. The host is
# reached on the side channel (tests/drivers/relay.py). Each case reports one line:
#   result CASE | pass/fail | seconds | what the board got / what was seen
set -u

usb=/dev/ttyUSB0
uart=/dev/ttyS1
cli=/usr/bin/tarvek-cli
out=/tmp/cases
mkdir -p "$out"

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
result() {
  echo "case: $*"
  say "result $*"
}
failures=0
judge() {  # judge NAME OK SECONDS DETAIL
  local verdict=pass
  [[ "$2" == 1 ]] || { verdict=fail; failures=$((failures + 1)); }
  result "$1 | $verdict | $3 | $4"
}

# Waits until the process holds the device open (at most 20 s).
held_by() {
  local pid=$1 device=$2
  for _ in $(seq 1000); do
    [[ -d /proc/$pid ]] || return 1
    if ls -l "/proc/$pid/fd" 2>/dev/null | grep -q -- "-> $device\$"; then
      return 0
    fi
    sleep 0.02
  done
  return 1
}

# The line's settings and modem lines as the driver reports them: root opens past the
# exclusive hold, and neither this open nor its close changes the line.
line_state() {
  local device=$1
  stty -F "$device" -a | tr ' ;' '\n\n' | grep -E '^(speed|9600|-?cs[5-8]|-?parenb|-?cstopb|-?crtscts|-?icanon|-?echo|-?opost)$' | tr '\n' ' '
  perl -e 'sysopen(my $f, $ARGV[0], 04000) or die "$!\n"; my $b = pack("i", 0);
           ioctl($f, 0x5415, $b) or die "TIOCMGET: $!\n"; my $v = unpack("i", $b);
           print(($v & 2) ? "DTR " : "-DTR ", ($v & 4) ? "RTS" : "-RTS");' "$device"
}

# run_command LINE DEVICE EXPECTED_STATUS EXPECTED_BYTES NAME ARGS...: the tool runs, the board
# greets once it holds the port, and the board must have got exactly the bytes.
run_command() {
  local line=$1 device=$2 want=$3 bytes=$4 name=$5
  shift 5
  ask received "$line" >/dev/null
  local start status=0 file
  file=$out/$(echo "$name" | tr -c 'A-Za-z0-9\n' '_')
  start=$(now)
  "$cli" "$@" >"$file.out" 2>"$file.err" &
  local pid=$!
  if held_by "$pid" "$device"; then
    # The tool empties what the line held just after the open; the greeting comes after.
    sleep 0.3
    say announce "$line"
  fi
  wait "$pid" || status=$?
  local end got
  end=$(now)
  got=$(ask received "$line")
  got=${got#received }
  local ok=0
  [[ "$status" == "$want" && "$got" == "$bytes" ]] && ok=1
  judge "$name" "$ok" "$(seconds "$start" "$end")" "exit $status, board got \"$got\""
  [[ "$ok" == 1 ]] || cat "$file.out" "$file.err"
}

# ---- The port list, without udev: the adapter's description comes from /sys. ----
start=$(now)
"$cli" ports >"$out/ports.out" 2>&1
status=$?
end=$(now)
listed=$(tr '\n\t' '; ' <"$out/ports.out")
ok=0
grep -q "^$usb.*QEMU USB SERIAL" "$out/ports.out" && grep -q "QEMU" "$out/ports.out" \
  && grep -q "TARVEK01" "$out/ports.out" && grep -q "0403:6001" "$out/ports.out" \
  && grep -q "^$uart" "$out/ports.out" && [[ "$status" == 0 ]] && ok=1
judge "ports lists the adapter from /sys, and the UART" "$ok" "$(seconds "$start" "$end")" "$listed"

# ---- Each command on each driver. ----
for line in usb uart; do
  device=$usb
  [[ "$line" == uart ]] && device=$uart
  run_command "$line" "$device" 0 "" "read on $device" read "$device"
  run_command "$line" "$device" 0 "tocarbeep07" "beep 7 on $device" beep "$device" 7
  run_command "$line" "$device" 0 "RESET" "reset on $device" reset "$device"
  # The configuration the board reported, with the call sign changed: 32 bytes and nothing else.
  ask received "$line" >/dev/null
  start=$(now)
  "$cli" write "$device" --set call_sign=PY2XYZ >"$out/write.out" 2>&1 &
  pid=$!
  if held_by "$pid" "$device"; then sleep 0.3; say announce "$line"; fi
  status=0
  wait "$pid" || status=$?
  end=$(now)
  got=$(ask received "$line")
  got=${got#received }
  ok=0
  [[ "$status" == 0 && ${#got} == 32 && "$got" == *PY2XYZ* ]] && ok=1
  judge "write --set call_sign=PY2XYZ on $device" "$ok" "$(seconds "$start" "$end")" \
    "exit $status, board got \"$got\" (${#got} bytes)"

  # ---- The device kept another program's speed (Linux keeps a port's settings across opens):
  # the last bytes still leave at 9600 with DTR up. The line is drained (TCSBRK 1, tcdrain)
  # before DTR and RTS drop and before the old settings return, after the drain (TCSETSW). ----
  stty -F "$device" 115200
  ask received "$line" >/dev/null
  start=$(now)
  strace -f -e trace=ioctl -o "$out/close.trace" "$cli" beep "$device" 3 >"$out/order.out" 2>&1 &
  pid=$!
  # strace's child is the tool; the port is held by it.
  for _ in $(seq 250); do child=$(cut -d" " -f1 "/proc/$pid/task/$pid/children" 2>/dev/null); [[ -n "$child" ]] && break; sleep 0.02; done
  if [[ -n "${child:-}" ]] && held_by "$child" "$device"; then sleep 0.3; say announce "$line"; fi
  status=0
  wait "$pid" || status=$?
  end=$(now)
  got=$(ask received "$line")
  got=${got#received }
  order=$(grep -oE 'TCSBRK, 1|TIOCMBIC, \[TIOCM_DTR\]|TIOCMBIC, \[TIOCM_RTS\]|TCSETSW' "$out/close.trace" | tr '\n' ',')
  after=$(stty -F "$device" speed)
  ok=0
  [[ "$status" == 0 && "$got" == tocarbeep03 && "$after" == 115200 \
     && "$order" == "TCSBRK, 1,TIOCMBIC, [TIOCM_DTR],TIOCMBIC, [TIOCM_RTS],TCSETSW," ]] && ok=1
  judge "close after a beep on $device kept at 115200" "$ok" "$(seconds "$start" "$end")" \
    "exit $status, board got \"$got\", requests: $order speed after: $after"
  [[ "$ok" == 1 ]] || cat "$out/order.out" "$out/close.trace"
  stty -F "$device" 9600

  # ---- While the tool holds the port: 9600 8N1 raw, DTR and RTS up. ----
  "$cli" read "$device" --timeout 30 >"$out/held.out" 2>&1 &
  pid=$!
  state=""
  held_by "$pid" "$device" && state=$(line_state "$device" 2>&1)
  ok=0
  [[ "$state" == *"speed 9600"* || "$state" == *"9600"* ]] && [[ "$state" == *" cs8"* || "$state" == cs8* ]] \
    && [[ "$state" == *-parenb* && "$state" == *-cstopb* && "$state" == *-crtscts* ]] \
    && [[ "$state" == *-icanon* && "$state" == *-opost* && "$state" == *"DTR RTS"* ]] && ok=1
  judge "line while held on $device" "$ok" "-" "$state"

  if [[ "$line" == usb ]]; then
    # ---- Unplugged in the middle of a read: exit 6 and its message, at once. ----
    start=$(now)
    answer=$(ask unplug)
    status=0
    waited=0
    while [[ -d /proc/$pid ]] && (( waited < 500 )); do sleep 0.02; waited=$((waited + 1)); done
    wait "$pid" || status=$?
    end=$(now)
    ok=0
    [[ "$answer" == done && "$status" == 6 && ! -e "$usb" ]] && ok=1
    judge "unplug (device_del) while reading $usb" "$ok" "$(seconds "$start" "$end")" \
      "exit $status: $(tr '\n' ' ' <"$out/held.out")"
    # ---- Replugged: the same adapter reads again. ----
    start=$(now)
    answer=$(ask replug)
    for _ in $(seq 500); do [[ -e "$usb" ]] && break; sleep 0.02; done
    end=$(now)
    ok=0
    [[ "$answer" == done && -e "$usb" ]] && ok=1
    "$cli" ports >"$out/ports-again.out" 2>&1
    judge "replug (device_add): $usb back" "$ok" "$(seconds "$start" "$end")" \
      "$(grep "^$usb" "$out/ports-again.out" | tr '\t' ' ')"
    run_command usb "$usb" 0 "" "read on $usb after the replug" read "$usb"
  else
    say announce uart
    wait "$pid"
  fi
done

# ---- A UART name with no UART behind it. ----
start=$(now)
status=0
"$cli" read /dev/ttyS2 >"$out/ttyS2.out" 2>&1 || status=$?
end=$(now)
ok=0
[[ "$status" != 0 ]] && grep -q "não é uma porta de verdade" "$out/ttyS2.out" && ok=1
judge "read on /dev/ttyS2 (no UART there)" "$ok" "$(seconds "$start" "$end")" \
  "exit $status: $(tr '\n' ' ' <"$out/ttyS2.out")"

# ---- With udev running: the adapter's stable name, and its group. ----
/lib/systemd/systemd-udevd --daemon >/dev/null 2>&1
udevadm trigger --action=add >/dev/null 2>&1
udevadm settle --timeout=20 >/dev/null 2>&1
by_id=$(ls /dev/serial/by-id/* 2>/dev/null | head -n1)
if [[ -n "$by_id" ]]; then
  run_command usb "$usb" 0 "tocarbeep05" "beep 5 on $by_id" beep "$by_id" 5
else
  judge "udev's /dev/serial/by-id name" 0 - "none: $(ls -l /dev/serial 2>&1)"
fi
start=$(now)
status=0
runuser -u radio -- "$cli" read "$usb" >"$out/radio.out" 2>&1 || status=$?
end=$(now)
ok=0
[[ "$status" != 0 ]] && grep -q "sudo usermod -aG dialout radio" "$out/radio.out" && ok=1
judge "read on $usb by a user outside dialout ($(stat -c '%U:%G %a' "$usb"))" "$ok" \
  "$(seconds "$start" "$end")" "exit $status: $(tr '\n' ' ' <"$out/radio.out")"

# ---- A desktop's ModemManager, then the adapter plugged in again: what does the board get? ----
# Found out, not judged: the line reports it.
mkdir -p /run/dbus
dbus-daemon --system --fork >/dev/null 2>&1
ModemManager --debug >"$out/mm.log" 2>&1 &
mm=$!
sleep 2
ask received usb >/dev/null
ask unplug >/dev/null
ask replug >/dev/null
for _ in $(seq 500); do [[ -e "$usb" ]] && break; sleep 0.02; done
# ModemManager waits for udev's event, then probes within a few seconds, if it does.
sleep 8
got=$(ask received usb)
got=${got#received }
result "ModemManager $(ModemManager --version 2>/dev/null | head -n1 | awk '{print $2}') on a replugged adapter | seen | - | board got \"${got:0:200}\" (${#got} characters); $(mmcli -L 2>&1 | tr '\n' ' ' | cut -c1-60); its word on ttyUSB0: $(grep -i 'ttyUSB0' "$out/mm.log" | grep -iE 'filter|probe|port' | tail -n2 | sed 's/^.*\] //' | tr '\n' ' ' | cut -c1-240)"
kill "$mm" 2>/dev/null

result "total | $([[ $failures == 0 ]] && echo pass || echo fail) | - | $failures failed"
exit "$failures"
