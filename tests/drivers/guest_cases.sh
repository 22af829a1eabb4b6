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

# The side channel (ask, say) and the clock (now, seconds).
source /rig/side_channel.sh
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

# After held_by: waits (at most 3 s) until the tool's main thread waits in poll() or ppoll(),
# its open done and the input it found emptied, then 0.3 s more. Under TCG and strace on a busy
# machine the open's last steps can take longer than the fixed wait alone, and a greeting that
# comes before the emptying is thrown away.
settled() {
  local pid=$1 call=""
  for _ in $(seq 150); do
    read -r call _ <"/proc/$pid/syscall" 2>/dev/null || break
    [[ "$call" == 7 || "$call" == 271 ]] && break
    sleep 0.02
  done
  [[ "$call" == 7 || "$call" == 271 ]] || echo "settled: $pid not seen waiting (${call:-gone})" >&2
  sleep 0.3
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

# ---- The tool under strace, for what the driver answered it. ----
# traced TRACE ARGS...: starts it; sets pid (strace's) and tool (the tool's own process).
traced() {
  local trace=$1
  shift
  strace -f -tt -e trace=poll,ppoll,read,write,ioctl,close,openat,unlink,unlinkat,rename,renameat,renameat2,exit_group \
    -o "$trace" "$cli" "$@" &
  pid=$!
  tool=""
  for _ in $(seq 250); do
    tool=$(cut -d" " -f1 "/proc/$pid/task/$pid/children" 2>/dev/null)
    [[ -n "$tool" ]] && break
    sleep 0.02
  done
}
clock() { date +%H:%M:%S.%N | cut -c1-15; }  # strace -tt's clock
# What the tool asked of DEVICE from SINCE (clock) on, and the answers: one line each.
trace_since() {  # TRACE DEVICE SINCE
  local fd
  fd=$(grep -oE "openat\(AT_FDCWD, \"$2\", [^)]*\) = [0-9]+" "$1" | tail -n1 | grep -oE '[0-9]+$')
  # strace stamps a call when it starts: the wait that the unplug ended started before it.
  # What the tool wrote to the device before is shown too.
  awk -v since="$3" -v fd="${fd:--}" -v device="\"$2\"" '
    index($0, "openat(AT_FDCWD, " device) { opened = 1 }
    !opened { next }
    !($0 ~ ("fd=" fd "[,}]") || $0 ~ ("[(]" fd "[,)]") || /LCK|exit_group|\+\+\+/) { next }
    $2 < since && $0 ~ ("write[(]" fd ",") { print; next }
    $2 < since { before = $0; next }
    before != "" { print before; before = "" }
    { print }' "$1" \
    | sed -E 's/^[0-9]+ +//' | head -n 40
}
# The same, one word each: the call, its request, its answer ("ppoll POLLIN|POLLHUP, read 0").
trace_words() {  # TRACE DEVICE SINCE
  trace_since "$@" | sed -E \
    -e 's/^[0-9:.]+ //' \
    -e 's/^(p?poll)\(.*= [0-9]+ \(\[(.*)\]\).*$/\1 \2/' \
    -e 's/\{fd=[0-9]+, revents=([A-Z|]+)\}/\1/g' \
    -e 's/^(read|write)\([0-9]+, .*\) = (-?[0-9]+)( [A-Z]+)?.*$/\1 \2\3/' \
    -e 's/^ioctl\([0-9]+, ([A-Z0-9_]+ or )?([A-Z0-9_]+).*\) = (-?[0-9]+)( [A-Z]+)?.*$/\2 \3\4/' \
    -e 's/^close\([0-9]+\) += (-?[0-9]+).*$/close \1/' \
    -e 's/^(unlink|rename)(at2?)?\(.*(LCK[^"]*)".*\) = (-?[0-9]+).*$/\1 \3 \4/' \
    -e 's/^(openat|unlinkat|close)\(.*$//' -e '/^$/d' \
    -e 's/^exit_group\(([0-9]+)\).*$/exit \1/' -e '/^\+\+\+/d' \
    | uniq -c | sed -E 's/^ *1 //; s/^ *([0-9]+) (.*)$/\2 (x\1)/' | paste -sd';' - | sed 's/;/; /g'
}
locks() { ls /run/lock /var/lock 2>/dev/null | grep -E '^LCK\.\.' | sort -u | tr '\n' ' '; }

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
    settled "$pid"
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

# unplug_case NAME FILE BYTES: the adapter leaves while the traced tool ($pid, $tool) holds it.
# It must end with exit 6 and its message (within the watchdog's 10 s: the table shows how soon),
# give its lock file back and leave no process; the board must have got bytes matching BYTES (a
# regular expression). The trace from the unplug on goes to the console.
unplug_case() {
  local name=$1 file=$2 bytes=$3
  local since start answer status=0 end got left words
  since=$(clock)
  start=$(now)
  answer=$(ask unplug)
  for _ in $(seq 1000); do [[ -d /proc/$tool ]] || break; sleep 0.01; done
  [[ -d /proc/$tool ]] && kill "$tool"
  wait "$pid" || status=$?
  end=$(now)
  got=$(ask received usb)
  got=${got#received }
  left=$(locks)
  words=$(trace_words "$out/$file.trace" "$usb" "$since")
  local ok=0
  [[ "$answer" == done && "$status" == 6 && ! -e "$usb" && -z "$left" && ! -d /proc/$tool \
     && "$got" =~ $bytes ]] && grep -q "comunicação com a placa controladora foi perdida" "$out/$file.out" \
     && ok=1
  judge "$name" "$ok" "$(seconds "$start" "$end")" \
    "exit $status; board got \"$got\" (${#got} bytes); said: $(grep -v '^$' "$out/$file.out" | tr '\n' ' ' | cut -c1-300); lock files after: ${left:-none}; after the unplug: $words"
  echo "trace: $name (from $since)"
  trace_since "$out/$file.trace" "$usb" "$since" | cut -c1-200 | sed 's/^/trace:   /'
}

# The adapter back on the bus after an unplug, and a read on it that works.
replug_case() {
  local start answer end ok=0
  start=$(now)
  answer=$(ask replug)
  for _ in $(seq 500); do [[ -e "$usb" ]] && break; sleep 0.02; done
  end=$(now)
  [[ "$answer" == done && -e "$usb" ]] && ok=1
  "$cli" ports >"$out/ports-again.out" 2>&1
  judge "replug (device_add) after $1: $usb back" "$ok" "$(seconds "$start" "$end")" \
    "$(grep "^$usb" "$out/ports-again.out" | tr '\t' ' ')"
  run_command usb "$usb" 0 "" "read on $usb after the replug ($1)" read "$usb"
}

# Reads what the line still holds, until it has been quiet for a second; prints the count.
drain() {
  stty -F "$usb" raw -echo 2>/dev/null
  perl -e 'sysopen(my $f, $ARGV[0], 04002) or die "$!\n"; my ($n, $in) = (0, "");
           vec($in, fileno($f), 1) = 1; my $end = time + 20;
           while (time < $end && select(my $r = $in, undef, undef, 1)) {
             my $got = sysread($f, my $b, 65536); last unless $got; $n += $got; }
           print $n;' "$usb"
}

# flood_case NAME ARGS...: the board sends without pause while the tool (ARGS, with a --timeout)
# reads, until the tool gives up on it (exit 3); its resident memory is sampled from /proc every
# half second plus the sampling's own time. No unplug lands during a flood: qemu 7.2's
# usb-serial then crashes in usb_wakeup() on the bytes still coming from the host (2 runs in 4).
flood_case() {
  local name=$1
  shift
  ask received usb >/dev/null
  "$cli" "$@" >"$out/flood.out" 2>&1 &
  pid=$!
  held_by "$pid" "$usb" && settled "$pid"
  say flood usb
  local start t0 t1 r0 r1 rss hwm=0 samples="" early="" last="" i
  start=$(now)
  t0=$start
  r0=$(awk '/^rchar/ { print $2 }' "/proc/$pid/io" 2>/dev/null)
  t1=$t0
  r1=$r0
  local status_now io_now read_now read_early=0
  for i in $(seq 40); do
    sleep 0.5
    # Both read before either is used: the tool may end between them.
    status_now=$(cat "/proc/$pid/status" 2>/dev/null)
    io_now=$(cat "/proc/$pid/io" 2>/dev/null)
    rss=$(awk '/^VmRSS/ { print $2 }' <<<"$status_now")
    read_now=$(awk '/^rchar/ { print $2 }' <<<"$io_now")
    [[ -n "$rss" && -n "$read_now" ]] || break
    hwm=$(awk '/^VmHWM/ { print $2 }' <<<"$status_now")
    r1=$read_now
    t1=$(now)
    samples+="$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }') "
    (( i == 4 )) && early=$rss && read_early=$read_now
    last=$rss
  done
  local status=0 end
  for _ in $(seq 1000); do [[ -d /proc/$pid ]] || break; sleep 0.01; done
  [[ -d /proc/$pid ]] && kill "$pid"
  wait "$pid" || status=$?
  end=$(now)
  local streamed rate ok=0
  streamed=$(ask quiet usb)
  streamed=${streamed#streamed }
  rate=$(awk -v r="$((r1 - r0))" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.0f", r / ((b - a) / 1e9) / 1024 }')
  # Under 32 MiB at its peak, and flat: no more than 2 MiB more at the end than at the 4th
  # sample (a tool that kept what it read would grow by the 4-5 MiB read in between; the
  # allocator's one step of up to 1 MiB, seen in the first seconds, is not growth).
  [[ "$status" == 3 && -n "$early" && "$hwm" -gt 0 && "$hwm" -lt 32768 \
     && $((last - early)) -le 2048 ]] && ok=1
  judge "$name" "$ok" "$(seconds "$start" "$end")" \
    "exit $status; read $(( (r1 - r0) / 1024 )) KiB at $rate KiB/s (board streamed $streamed bytes); VmHWM $(awk -v k="$hwm" 'BEGIN { printf "%.1f", k / 1024 }') MiB; VmRSS kB: $early at the 4th sample, $last at the last ($(( (r1 - read_early) / 1024 )) KiB read between them); RSS MiB at each sample over $(seconds "$t0" "$t1") s: $samples; said: $(tail -c 300 "$out/flood.out" | tr '\n' ' ')"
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
  if held_by "$pid" "$device"; then settled "$pid"; say announce "$line"; fi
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
  if [[ -n "${child:-}" ]] && held_by "$child" "$device"; then settled "$child"; say announce "$line"; fi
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
  traced "$out/held.trace" read "$device" --timeout 30 >"$out/held.out" 2>&1
  state=""
  held_by "$tool" "$device" && state=$(line_state "$device" 2>&1) && state+="; lock files: $(locks)"
  ok=0
  [[ "$state" == *"speed 9600"* || "$state" == *"9600"* ]] && [[ "$state" == *" cs8"* || "$state" == cs8* ]] \
    && [[ "$state" == *-parenb* && "$state" == *-cstopb* && "$state" == *-crtscts* ]] \
    && [[ "$state" == *-icanon* && "$state" == *-opost* && "$state" == *"DTR RTS"* ]] && ok=1
  judge "line while held on $device" "$ok" "-" "$state"

  if [[ "$line" == usb ]]; then
    # ---- Unplugged in the middle of a read, then of a write: exit 6 and its message, at once;
    # no lock file left behind; the replugged adapter reads again. ----
    unplug_case "unplug (device_del) while reading $usb" held '^$'
    replug_case "the read"
    # The board never greets: the write is still reading the board's settings, nothing sent.
    ask received usb >/dev/null
    traced "$out/write-greeting.trace" write "$usb" --set call_sign=PY2XYZ >"$out/write-greeting.out" 2>&1
    held_by "$tool" "$usb" && settled "$tool"
    unplug_case "unplug while write --set waits for the settings on $usb" write-greeting '^$'
    replug_case "write, before the settings"
    # The configuration and the RESET have gone; the board does not come back: the write is
    # waiting to read the settings back.
    ask received usb >/dev/null
    say hold usb
    traced "$out/write-back.trace" write "$usb" --verify --set call_sign=PY2ABC >"$out/write-back.out" 2>&1
    if held_by "$tool" "$usb"; then settled "$tool"; say announce usb; fi
    for _ in $(seq 250); do [[ "$(ask seen usb RESET)" == "seen yes" ]] && break; sleep 0.04; done
    sleep 0.2
    unplug_case "unplug while write --verify --set waits for the read-back on $usb" write-back \
      '^PY2ABC.{26}RESET$'
    say release usb
    replug_case "write, in the read-back"
    # ---- A board that sends without pause, as fast as the emulated adapter takes it. ----
    flood_case "read on $usb while the board sends without pause (12 s)" read "$usb" --timeout 12
    drained=$(drain)
    flood_case "read --verbose on $usb while the board sends without pause (10 s)" \
      read "$usb" --verbose --timeout 10
    drained=$((drained + $(drain)))
    run_command usb "$usb" 0 "" "read on $usb after the floods ($drained bytes left on the line)" read "$usb"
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
