#!/bin/bash
# The window's cases on the kernel's own serial drivers, run inside the rig's second virtual
# machine (scripts/test-drivers): tarvek-programmer under an X server in memory (Xvfb), driven
# as a user drives it, by keys and clicks (xdotool); what it shows is read as a screen reader
# reads it, on the accessibility bus (tests/drivers/window_reads.py). The simulated board is on the host's
# end of the FTDI adapter (/dev/ttyUSB0) and of the 16550 UART (/dev/ttyS1); the host is
# reached on the side channel (tests/drivers/relay.py). Each case reports one line:
#   result CASE | pass/fail | seconds | what was seen
set -u

usb=/dev/ttyUSB0
uart=/dev/ttyS1
title='^TARVEK Programmer - Repeater Controller$'  # every message box's caption
out=/tmp/window
mkdir -p "$out"

# The side channel (ask, say) and the clock (now, seconds).
source /rig/side_channel.sh
failures=0
judge() {  # judge NAME OK SECONDS DETAIL
  local verdict=pass
  [[ "$2" == 1 ]] || { verdict=fail; failures=$((failures + 1)); }
  echo "case: $1 | $verdict | $3 | $4"
  say "result $1 | $verdict | $3 | $4"
}
one_line() { tr '\n' ' ' | sed 's/  */ /g; s/ $//'; }

# ---- The X server, the window, and what the window shows. ----
export DISPLAY=:5 HOME=/root XDG_RUNTIME_DIR=/tmp/runtime LANG=C.UTF-8
mkdir -p /tmp/fb "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
started=$(now)
# A D-Bus session, in which the window's accessibility bus starts (AT-SPI's bus launcher).
dbus-daemon --session --fork --nopidfile --print-address=4 4>"$out/bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$out/bus") QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
Xvfb :5 -screen 0 1920x1200x24 -fbdir /tmp/fb -nolisten tcp >"$out/xvfb.log" 2>&1 &
for _ in $(seq 500); do [[ -e /tmp/.X11-unix/X5 ]] && break; sleep 0.02; done
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null 2>&1 && break
  sleep 0.1
done
echo "rig: X server and accessibility bus up in $(seconds "$started" "$(now)") s"

window_pid=""
main=""
# start_window SCALE: the window at that scale, shown; $main is its X window.
start_window() {
  local started
  started=$(now)
  # Started as from a desktop: the side channel (descriptor 3) is not handed down to it.
  QT_SCALE_FACTOR=$1 tarvek-programmer >"$out/window-$1.log" 2>&1 3>&- &
  window_pid=$!
  main=""
  for _ in $(seq 1000); do
    main=$(xdotool search --onlyvisible --name VELMORA 2>/dev/null | head -n1)
    [[ -n "$main" ]] && break
    sleep 0.05
  done
  echo "rig: window at scale $1 shown in $(seconds "$started" "$(now)") s"
}
boxes() { xdotool search --onlyvisible --name "$title" 2>/dev/null; }
reads() { python3 /rig/window_reads.py "$window_pid" "$@" 2>>"$out/reads.log"; }
# The text of the box shown now.
box_text() { reads box; }
# Waits for a box (at most $1 s); prints its window.
wait_box() {
  local box=""
  for _ in $(seq $(($1 * 50))); do
    box=$(boxes | head -n1)
    [[ -n "$box" ]] && break
    sleep 0.02
  done
  echo "$box"
}
close_box() {  # the default button
  xdotool windowfocus --sync "$1" 2>/dev/null
  xdotool key Return
  for _ in $(seq 250); do boxes | grep -qx "$1" || return 0; sleep 0.02; done
}
# "1. Conectar", clicked where the layout puts it at this scale (below the menu bar).
click_connect() {
  xdotool mousemove --window "$main" $((108 * $1)) $((62 * $1)) click 1
}
# Picks PORT in the chooser the click opened ("Porta Serial"), by typing its name.
choose_port() {
  local chooser=""
  for _ in $(seq 250); do
    chooser=$(xdotool search --onlyvisible --name '^Porta Serial$' 2>/dev/null | head -n1)
    [[ -n "$chooser" ]] && break
    sleep 0.02
  done
  [[ -n "$chooser" ]] || return 1
  xdotool windowfocus --sync "$chooser" 2>/dev/null
  xdotool type --delay 30 "$1"
  xdotool key Return
}
# The link's indicators as the window shows them ("1. Conectar", sending, "Lendo dados ...").
link_look() { reads link; }
linked_look="connect off, send on, reading hidden"
idle_look="connect on, send off, reading hidden"
held_by() {  # held_by PID DEVICE: waits until the process holds the device (at most 20 s)
  for _ in $(seq 1000); do
    [[ -d /proc/$1 ]] || return 1
    ls -l "/proc/$1/fd" 2>/dev/null | grep -q -- "-> $2\$" && return 0
    sleep 0.02
  done
  return 1
}
holds() { ls -l "/proc/$1/fd" 2>/dev/null | grep -q -- "-> $2\$"; }
# The serial devices and lock folders the process holds. Its other files come and go with Qt's
# own work (sockets and pipes of the X server's and the accessibility bus's connections, shared
# memory for drawing a box), so they are not counted.
descriptors() { ls -l "/proc/$1/fd" | grep -cE -- '-> /(dev/tty|run/lock|var/lock)' || true; }
threads() { ls "/proc/$1/task" | wc -l; }
# Connects through the chooser to PORT on LINE; the board greets once the window holds it.
connect_to() {  # connect_to SCALE PORT LINE
  click_connect "$1"
  choose_port "$2" || return 1
  held_by "$window_pid" "$2" || return 1
  sleep 0.3
  say announce "$3"
}
wait_linked() {  # at most 10 s
  for _ in $(seq 50); do
    [[ "$(link_look)" == "$linked_look" ]] && return 0
    sleep 0.2
  done
  return 1
}

start_window 1
link_look >/dev/null  # the accessibility bus's connection is made on its first use
sleep 1
fds_idle=$(descriptors "$window_pid")
threads_idle=$(threads "$window_pid")

# ---- Linked on the adapter and idle, then unplugged: one box, the link idle, nothing kept. ----
ask received usb >/dev/null
start=$(now)
linked=0
connect_to 1 "$usb" usb && wait_linked && linked=1
got=$(ask received usb)
held=$(ls -l "/proc/$window_pid/fd" | grep -o -- '-> /.*' | cut -c4- | sort | one_line)
judge "window linked on $usb" "$linked" "$(seconds "$start" "$(now)")" \
  "board got \"${got#received }\"; $(link_look); holds $held"
fds_linked=$(descriptors "$window_pid")
threads_linked=$(threads "$window_pid")

start=$(now)
answer=$(ask unplug)
box=$(wait_box 5)
told=$(now)
sleep 1
count=$(boxes | wc -l)
text=$(box_text "$box" | one_line)
close_box "$box"
look=$(link_look)
fds_after=$(descriptors "$window_pid")
threads_after=$(threads "$window_pid")
kept=$(ls -l "/proc/$window_pid/fd" | grep -c -- "-> /dev/ttyUSB" || true)
took=$(seconds "$start" "$told")
ok=0
[[ "$answer" == done && -n "$box" && "$count" == 1 && "$text" == *"foi perdida"*"Porta: $usb"* ]] \
  && awk -v t="$took" 'BEGIN { exit !(t <= 1.0) }' \
  && [[ "$look" == "$idle_look" && "$kept" == 0 ]] \
  && (( fds_after <= fds_idle && threads_after <= threads_idle )) && ok=1
judge "unplug (device_del) while linked and idle on $usb" "$ok" "$took" \
  "$count box: \"$text\"; then $look; descriptors idle/linked/after $fds_idle/$fds_linked/$fds_after, on the adapter after: $kept; threads $threads_idle/$threads_linked/$threads_after"

# ---- Replugged: the window tells the same adapter is back and offers to connect again. ----
ask received usb >/dev/null
start=$(now)
answer=$(ask replug)
box=$(wait_box 15)
told=$(now)
text=$(box_text "$box" | one_line)
# Nothing reconnected by itself while the offer waits.
sleep 1
held_before=0
holds "$window_pid" "$usb" && held_before=1
got_before=$(ask received usb)
got_before=${got_before#received }
ok=0
[[ "$answer" == done && -n "$box" && "$text" == *"de volta"*TARVEK01* && "$held_before" == 0 \
   && -z "$got_before" ]] && ok=1
judge "replug (device_add): the window offers the same adapter" "$ok" "$(seconds "$start" "$told")" \
  "\"$text\"; held before the answer: $held_before, board got \"$got_before\""
# Accepted ("OK", left of the default "Cancelar"): the port opens, the board restarts and greets.
start=$(now)
xdotool windowfocus --sync "$box" 2>/dev/null
xdotool key shift+Tab space
linked=0
if held_by "$window_pid" "$usb"; then
  sleep 0.3
  say announce usb
  wait_linked && linked=1
fi
got=$(ask received usb)
judge "offer accepted: connected again on $usb" "$linked" "$(seconds "$start" "$(now)")" \
  "board greeted after the open; board got \"${got#received }\"; $(link_look)"

# ---- Linked on the adapter while the board sends without pause (one line that never ends):
# the window's resident memory every second, its peak at the end; then the board goes quiet and
# the window must still answer: linked, no box, closed by Ctrl+Q. No unplug lands during a
# flood: qemu 7.2's usb-serial then crashes in usb_wakeup() on the bytes still coming. ----
[[ "$(link_look)" == "$linked_look" ]] || { connect_to 1 "$usb" usb && wait_linked; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
held_before=$(reads console | one_line)
hwm_before=$(awk '/^VmHWM/ { print $2 }' "/proc/$window_pid/status")
say flood usb
start=$(now)
samples=""
early=""
last=""
hwm=0
for i in $(seq 12); do
  # At whole seconds from the flood's start, whatever the sampling itself costs.
  sleep "$(awk -v a="$start" -v n="$(now)" -v i="$i" 'BEGIN { d = i - (n - a) / 1e9; print (d > 0 ? d : 0) }')"
  status_now=$(cat "/proc/$window_pid/status" 2>/dev/null)
  rss=$(awk '/^VmRSS/ { print $2 }' <<<"$status_now")
  [[ -n "$rss" ]] || break
  hwm=$(awk '/^VmHWM/ { print $2 }' <<<"$status_now")
  samples+="$(mib "$rss") "
  # What the console holds then: it keeps what it shows, up to 64 MiB (12 s here are a seventh
  # of that), so the memory it takes is judged against what it took in.
  if (( i == 3 )); then early=$rss; kept_early=$(reads console | cut -d" " -f1); fi
  last=$rss
done
kept_last=$(reads console | cut -d" " -f1)
streamed=$(ask quiet usb)
streamed=${streamed#streamed }
flooded=$(seconds "$start" "$(now)")
rate=$(awk -v b="${streamed:-0}" -v s="$flooded" 'BEGIN { printf "%.0f", b / s / 1024 }')
# What is still on its way is read away before the window is asked anything.
sleep 2
look=$(link_look)
count=$(reads boxes)
text=$(box_text | one_line)
held_after=$(reads console | one_line)
status_now=$(cat "/proc/$window_pid/status" 2>/dev/null)
hwm=$(awk '/^VmHWM/ { print $2 }' <<<"$status_now")
rss_end=$(awk '/^VmRSS/ { print $2 }' <<<"$status_now")
xdotool windowfocus --sync "$main" 2>/dev/null
xdotool key ctrl+q
closed=0
for _ in $(seq 500); do [[ -d /proc/$window_pid ]] || { closed=1; break; }; sleep 0.02; done
[[ "$closed" == 1 ]] || kill "$window_pid"
wait "$window_pid"
# Under 160 MB at its peak, and flat but for what the console keeps: from the 3rd second (the
# first ones are the allocator settling) to the end, no more than 2 MiB more than three times
# the bytes the console took in meanwhile (its text, its rows and the allocator's slack; a
# window that kept each arrival twice over, or queued what it had not shown, grows past that).
# Nothing thrown away or left waiting: once quiet, the console holds everything streamed.
grown=$(( (last - early) * 1024 ))
took=$(( ${kept_last:-0} - ${kept_early:-0} ))
whole=$(( ${held_before%% *} + ${streamed:-0} ))
ok=0
[[ -n "$early" && "${hwm:-0}" -gt 0 && "$hwm" -lt $((160 * 1000 * 1000 / 1024)) && "$took" -gt 0 \
   && "$grown" -le $((2 * 1024 * 1024 + 3 * took)) && "${held_after%% *}" == "$whole" \
   && "$look" == "$linked_look" && "$count" == 0 && "$closed" == 1 ]] && ok=1
judge "window linked on $usb while the board sends without pause (12 s)" "$ok" "$flooded" \
  "board streamed $streamed bytes, $rate KiB/s; VmHWM $(mib "$hwm") MiB (before the flood $(mib "$hwm_before")); VmRSS kB $early at 3 s, $last at the last (+$(( grown / 1024 )) KiB while the console took $(( took / 1024 )) KiB: $(awk -v g="$grown" -v t="$took" 'BEGIN { printf "%.2f", (t > 0 ? g / t : 0) }') bytes a byte); RSS MiB each second: $samples(2 s after the flood: $(mib "${rss_end:-0}")); after: $look, $count box${text:+: \"$text\"}; console before/after: $held_before / $held_after; closed by Ctrl+Q: $closed"

# ---- The window at twice the scale on the UART: its screen, for the note. ----
start_window 2
start=$(now)
linked=0
connect_to 2 "$uart" uart && wait_linked && linked=1
sleep 0.5
# The guest's memory with the window at 2x, the X server and the accessibility bus running
# (the system itself is in memory too: the initramfs).
memory=$(awk '/^MemTotal:/ { t = $2 } /^MemAvailable:/ { a = $2 }
              END { printf "%d MB of %d MB in use", (t - a) / 1024, t / 1024 }' /proc/meminfo)
shot=guestwin-uart-2x.xwd
size=$(stat -c %s /tmp/fb/Xvfb_screen0 2>/dev/null || echo 0)
say "file $shot $(gzip -c /tmp/fb/Xvfb_screen0 | base64 -w0)"
# Where the window is on that screen: the picture is cut to it.
eval "$(xdotool getwindowgeometry --shell "$main")"
say "file ${shot%.xwd}.place $(echo "$X $Y $WIDTH $HEIGHT" | gzip -c | base64 -w0)"
judge "window at 2x (QT_SCALE_FACTOR=2) linked on $uart, screen saved" "$linked" \
  "$(seconds "$start" "$(now)")" "$shot ($size bytes); $(xdotool getwindowgeometry "$main" | one_line); $memory"
xdotool windowfocus --sync "$main" 2>/dev/null
xdotool key ctrl+q
wait "$window_pid"

say "result window total | $([[ $failures == 0 ]] && echo pass || echo fail) | - | $failures failed"
exit "$failures"
