#!/usr/bin/env bash
# The Windows build under Wine, on this Linux machine (run by `scripts/windows --test`):
#   - the window-free tests built for Windows;
#   - tarvek-cli.exe against the simulated board through a Wine COM port (a link in the
#     prefix's dosdevices to a pseudo-terminal whose other end is tools/fake-board, built
#     for Linux), checking the bytes on the wire and the exit statuses;
#   - the port list read from the registry's SERIALCOMM key;
#   - the window on a virtual X screen: its picture, the board read after "1. Conectar", and
#     nothing written to the registry when it is closed;
#   - the installer, silently installed and uninstalled, leaving nothing behind, and neither
#     of them replacing or removing the files of a copy that runs;
#   - network ports: tarvek-cli.exe and the window reaching the board through ser2net (run
#     here, for Linux) on the loopback, by RFC 2217 and by raw TCP.
# Wine runs in a private prefix that is removed at the end; no real serial device is used.
#
#   tests/windows/wine_test.sh BUILD_FOLDER PORTABLE_FOLDER SETUP_EXE [ZIP]
set -euo pipefail
root="$(readlink -f "$(dirname "${BASH_SOURCE[0]}")/../..")"
build="$(readlink -f "$1")"
dist="$(readlink -f "$2")"
setup="$(readlink -f "$3")"
zip_file="${4:-}"
version="$(cmake -P "$root/packaging/print-version.cmake")"
qt_bin="$(sed -n 's/^Qt6_DIR:PATH=\(.*\)\/lib\/cmake\/Qt6$/\1/p' "$build/cmake/CMakeCache.txt")/bin"
started=$SECONDS

work="$(mktemp -d /tmp/tarvek-wine.XXXXXX)"
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer dialogs (nothing here needs .NET or a browser engine), and no
# menu entries or icons written into this machine's home for the Start-menu shortcut.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WINEPATH QT_QPA_PLATFORM
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  if [[ -d "$WINEPREFIX" ]]; then
    wineserver -k 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
pass() { echo "PASS   : $1"; passed=$((passed + 1)); }
fail() { echo "FAIL!  : $1${2:+ ($2)}"; failed=$((failed + 1)); }

# --- The simulated board, for Linux ------------------------------------------------------------
native="$build/native"
cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=OFF >/dev/null
nice -n 10 cmake --build "$native" --target fake-board -j2 >/dev/null

# Starts the board with the given options; sets board_log and board_in (its standard input),
# and links COM5 of the prefix to its pseudo-terminal. It greets a second after the open, as
# a real board does after the reset that DTR gives it: under Wine the program's opening steps
# (modem lines, then the purge of what the driver holds) take tens of milliseconds, and the
# purge would discard a greeting sent sooner.
board_count=0
start_board() {
  board_count=$((board_count + 1))
  board_log="$work/board$board_count.log"
  local fifo="$work/board$board_count.in"
  mkfifo "$fifo"
  "$native/tools/fake-board" --delay 1000 "$@" <"$fifo" >"$board_log" 2>&1 &
  pids+=($!)
  board_pid=$!
  exec {board_in}>"$fifo"
  local i
  for i in $(seq 100); do
    [[ -s "$board_log" ]] && break
    sleep 0.1
  done
  ln -sfn "$(head -n1 "$board_log")" "$WINEPREFIX/dosdevices/com5"
  ln -sfn "$(head -n1 "$board_log")" "$WINEPREFIX/dosdevices/com12"
  # A device whose name is not COMn, as com0com names its pairs.
  ln -sfn "$(head -n1 "$board_log")" "$WINEPREFIX/dosdevices/cnca0"
}
stop_board() {
  kill "$board_pid" 2>/dev/null || true
  wait "$board_pid" 2>/dev/null || true
  exec {board_in}>&-
  rm -f "$WINEPREFIX/dosdevices/com5" "$WINEPREFIX/dosdevices/com12" "$WINEPREFIX/dosdevices/cnca0"
}
# Waits up to $2 seconds for the board's log to hold the line $1.
board_got() {
  local i
  for i in $(seq $((${2:-5} * 10))); do
    grep -qxF -- "$1" "$board_log" && return 0
    sleep 0.1
  done
  return 1
}

# --- Wine ----------------------------------------------------------------------------------------
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$work/display")"

# The registry's port list lives in the server while it runs: keep it running until the end.
mkdir -p "$WINEPREFIX"
# Its messages (it lists its objects when a board's pseudo-terminal hangs up) go to a file.
wineserver -p 2>"$work/wineserver.log"
wine wineboot --init >/dev/null 2>&1
serialcomm='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
# Wine lists the machine's own serial ports; the tests use only the simulated board's.
rm -f "$WINEPREFIX"/dosdevices/com*
wine reg delete "$serialcomm" /va /f >/dev/null
wine reg add "$serialcomm" /v 'TarvekTestBoard' /t REG_SZ /d COM5 /f >/dev/null
echo "Wine prefix ready ($((SECONDS - started)) s)"

cli() {  # runs tarvek-cli.exe; sets out, err, status
  set +e
  out="$(timeout 60 wine "$dist/tarvek-cli.exe" "$@" 2>"$work/err" | tr -d '\r')"
  status=$?
  set -e
  err="$(tr -d '\r' <"$work/err")"
}

# --- The version in the files' names -------------------------------------------------------------
if [[ "$(basename "$setup")" == "TARVEK-Programmer-$version-setup.exe" \
  && ( -z "$zip_file" || "$(basename "$zip_file")" == "TARVEK-Programmer-$version-windows-x64.zip" ) ]]; then
  pass "the files carry the changelog's version $version"
else
  fail "version in the names" "$(basename "$setup") ${zip_file:+$(basename "$zip_file")}, version $version"
fi

# --- The window program's resources -----------------------------------------------------------
# An icon (types 3 and 14) and a manifest (24), and no version-information block (16).
exe="$dist/tarvek-programmer.exe"
types="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^0[0-9a-f]\{2\}   Entry: ID: 0x0000\([0-9a-f]\{2\}\),.*/\1/p' | paste -sd' ')"
if [[ "$types" == "03 0e 18" ]] && grep -aq 'name="CompanyName.ProductName.AppName"' "$exe" \
  && grep -aq '<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">false</dpiAware>' "$exe" \
  && grep -aq 'level="asInvoker"' "$exe" && grep -aq 'Microsoft.Windows.Common-Controls' "$exe"; then
  pass "tarvek-programmer.exe carries its icon and manifest, and no version block"
else
  fail "resources" "resource types '$types'"
fi
cli_exe="$dist/tarvek-cli.exe"
types="$(x86_64-w64-mingw32-objdump -p "$cli_exe" | sed -n 's/^0[0-9a-f]\{2\}   Entry: ID: 0x0000\([0-9a-f]\{2\}\),.*/\1/p' | paste -sd' ')"
if [[ "$types" == "03 0e 18" ]] && grep -aq 'name="TARVEK.Programmer.Cli"' "$cli_exe" \
  && grep -aq 'level="asInvoker"' "$cli_exe"; then
  pass "tarvek-cli.exe carries its icon and manifest"
else
  fail "tarvek-cli.exe resources" "resource types '$types'"
fi

# --- Tests built for Windows ---------------------------------------------------------------------
# Qt's own DLLs (Qt Test is not shipped), then the MinGW runtime from the portable folder.
# WINEPATH is Wine's own: it becomes the programs' PATH. Wine drops variables starting with QT_
# from what it hands over, so those live in the user's environment in the registry while the
# tests run, where every program started finds them.
export WINEPATH="Z:$qt_bin;Z:$dist"
qt_plugins="$(winepath -w "$(dirname "$qt_bin")/plugins")"
# The large virtual screen of the Linux tests. Qt splits the platform's options at ":", so the
# file is named without its drive: the tests run with a current folder on Z:, the Linux root.
offscreen="offscreen:configfile=$root/tests/screens/large.json"
set_windows_environment() {  # NAME VALUE
  wine reg add 'HKCU\Environment' /v "$1" /t REG_SZ /d "$2" /f >/dev/null
}
set_windows_environment QT_QPA_PLATFORM "$offscreen"
set_windows_environment QT_PLUGIN_PATH "$qt_plugins"
set_windows_environment QT_LOGGING_RULES 'qt.qpa.*=false'
# Checked from inside a Windows program: each variable as set, and what Qt made of them.
probe="$(wine "$build/cmake/tests/wine_environment_probe.exe" QT_QPA_PLATFORM QT_PLUGIN_PATH \
  QT_LOGGING_RULES PATH 2>/dev/null | tr -d '\r' || true)"
path_value="$(sed -n 's/^PATH=//p' <<<"$probe" | tr '/' '\\')"
for check in "QT_QPA_PLATFORM=$offscreen" "QT_PLUGIN_PATH=$qt_plugins" \
  'QT_LOGGING_RULES=qt.qpa.*=false' 'platform=offscreen'; do
  grep -qxF -- "$check" <<<"$probe" && pass "inside a Windows program: $check" \
    || fail "environment" "no '$check' in: $probe"
done
for folder in "$qt_bin" "$dist"; do
  grep -qiF -- "$(winepath -w "$folder")" <<<"$path_value" \
    && pass "inside a Windows program: PATH holds $(winepath -w "$folder") (from WINEPATH)" \
    || fail "environment" "PATH '$path_value' lacks $(winepath -w "$folder")"
done
grep -qiF -- "$qt_plugins" <<<"$(sed -n 's/^plugin folders=//p' <<<"$probe" | tr '/' '\\')" \
  && pass "inside a Windows program: Qt looks for plugins in $qt_plugins" \
  || fail "environment" "plugin folders: $probe"
# Qt's offscreen plugin on Windows finds no font at all: the window tests that measure fonts
# say so and skip those checks.
echo "Font families the offscreen plugin finds: $(sed -n 's/^font families=//p' <<<"$probe")"

# Runs the Qt Test program $1 built for Windows, its report in $work/$1.txt; the rest of the
# arguments (NAME=value) go into its environment. Passes with exit 0 and the report's totals.
windows_test() {
  local t="$1" status totals
  shift
  local report="$work/$t.txt"
  set +e
  env "$@" timeout 300 wine "$build/cmake/tests/$t.exe" -o "$(winepath -w "$report"),txt" \
    >/dev/null 2>&1
  status=$?
  set -e
  totals="$(sed -n 's/^Totals: \([0-9]*\) passed, \([0-9]*\) failed.*/\1 of its functions pass, \2 fail/p' \
    "$report" 2>/dev/null || true)"
  if [[ $status == 0 && -n "$totals" ]]; then
    pass "$t.exe ($totals)"
  else
    grep -E '^(FAIL|   Loc|QINFO)' "$report" 2>/dev/null || true
    fail "$t.exe" "exit $status"
  fi
}
for t in rules_test config_string_test port_fault_test port_list_test console_view_test \
  main_window_test network_send_test; do
  windows_test "$t"
done
# A network send, each way Windows may tell of the server's acknowledgements: what each row
# gave, and what Wine itself answers.
grep -E 'QINFO  : NetworkSendTest::' "$work/network_send_test.txt" | sed 's/^QINFO  : NetworkSendTest::/  /' || true
for target in config_string console_lines; do
  set +e
  timeout 300 wine "$build/cmake/tests/${target}_fuzz_replay.exe" \
    "$(winepath -w "$root/tests/fuzz/corpus/$target")" >/dev/null 2>&1
  status=$?
  set -e
  [[ $status == 0 ]] && pass "${target}_fuzz_replay.exe over its corpus" \
    || fail "${target}_fuzz_replay.exe" "exit $status"
done
for name in QT_QPA_PLATFORM QT_PLUGIN_PATH QT_LOGGING_RULES; do
  wine reg delete 'HKCU\Environment' /v "$name" /f >/dev/null
done
unset WINEPATH

# --- The port list from the registry ------------------------------------------------------------
cli ports
[[ $status == 0 && "$(cut -f1 <<<"$out")" == COM5 ]] && pass "ports: the registry's one port" \
  || fail "ports" "status $status, output '$out'"
# All values' data, in the order the registry gives them (Wine's is by value name, Windows'
# by creation; neither is the names' order here); a value that holds no text is no port.
wine reg add "$serialcomm" /v 'ZZ first added' /t REG_SZ /d 'COM 12' /f >/dev/null
wine reg add "$serialcomm" /v 'AA last added' /t REG_SZ /d COM3 /f >/dev/null
wine reg add "$serialcomm" /v 'MM number' /t REG_DWORD /d 7 /f >/dev/null
registry_order="$(wine reg query "$serialcomm" | tr -d '\r' | sed -n 's/.*    REG_SZ    //p' | paste -sd,)"
cli ports
listed="$(cut -f1 <<<"$out" | paste -sd,)"
[[ $status == 0 && "$listed" == "$registry_order" && "$listed" != "$(tr , '\n' <<<"$listed" | sort | paste -sd,)" ]] \
  && pass "ports: every text value, in the registry's order ($listed)" \
  || fail "ports in order" "status $status, listed '$listed', registry '$registry_order'"
for value in 'ZZ first added' 'AA last added' 'MM number'; do
  wine reg delete "$serialcomm" /v "$value" /f >/dev/null
done

# --- tarvek-cli.exe and the board ---------------------------------------------------------------
start_board
cli read COM5
if [[ $status == 0 ]] && grep -qx 'Indicativo: PY2TST' <<<"$out" && grep -qx 'Cooler: 120' <<<"$out"; then
  pass "read: the board's settings"
else
  fail "read" "status $status, output '$out', errors '$err'"
fi
cli write COM5 --set call_sign=py2xyz --set beep=7
if [[ $status == 0 ]] && board_got 'received: PY2XYZ    1507105075012041231011'; then
  pass "write: the configuration string arrives byte for byte"
else
  fail "write" "status $status, errors '$err'"; cat "$board_log"
fi
cli beep COM5 7
[[ $status == 0 ]] && board_got 'received: tocarbeep07' && pass "beep 7: tocarbeep07 on the wire" \
  || { fail "beep" "status $status, errors '$err'"; cat "$board_log"; }
cli reset COM5
[[ $status == 0 ]] && board_got 'received: RESET' && pass "reset: RESET on the wire" \
  || { fail "reset" "status $status, errors '$err'"; cat "$board_log"; }

# COM names as Windows users type them: Qt alone opens "com12" as a file of the current folder.
# A device named otherwise is opened as a device too, in any case ("\\.\CNCA0").
for name in com12 Com12 '\\.\com12' CNCA0 cnca0; do
  cli read "$name"
  [[ $status == 0 ]] && grep -qx 'Indicativo: PY2TST' <<<"$out" && pass "read $name: the board's settings" \
    || fail "read $name" "status $status, errors '$err'"
done

# Names with accents and a character outside every ANSI code page, as the Unicode command line
# gives them (the C runtime's argv holds "?" for them).
folder_windows='C:\Usuários\José\Área de Trabalho'
folder="$(winepath -u "$folder_windows")"
mkdir -p "$folder"
backup_windows="$folder_windows\placa ção Ω.bk"
cli read COM5 --out "$backup_windows"
if [[ $status == 0 && "$(cat "$folder/placa ção Ω.bk" 2>/dev/null)" == 'PY2TST    1505105075012041231011' ]]; then
  pass "read --out \"$backup_windows\": the backup is written"
else
  fail "read --out with accents" "status $status, errors '$err'"
fi
cli show "$backup_windows"
[[ $status == 0 ]] && grep -qx 'Indicativo: PY2TST' <<<"$out" && pass "show of the accented file" \
  || fail "show with accents" "status $status, errors '$err'"
# Paths in messages as Windows users read them.
cli show 'C:/Usuários/José/não há.bk'
[[ $status == 4 && "$err" == *'"C:\Usuários\José\não há.bk"'* ]] \
  && pass "a missing file's message names it with backslashes and accents" \
  || fail "missing file's message" "status $status, errors '$err'"
stop_board

# The messages in a console: Wine gives a program a console when its output is a terminal
# (here a pseudo-terminal made by script). What a console shows is UTF-16 through the console's
# own call; UTF-8 bytes come out as "nÃ£o" in its code page. The console draws a blank by moving
# the cursor, so blanks are left out of the comparison. Pipes keep the UTF-8 bytes (above).
set +e
console="$(LANG=C.UTF-8 timeout 60 script -qec "wine '$dist/tarvek-cli.exe' read COM8" /dev/null \
  | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' | tr -d '\r ')"
set -e
[[ "$console" == *'Erro:PortaSerialnãoacessível!'* && "$console" == *'COM8nãoexistemais.'* ]] \
  && pass "console: the accents show as accents" || fail "console" "shown: $console"
set +e
help_text="$(timeout 60 wine "$dist/tarvek-cli.exe" ports --help 2>&1 | tr -d '\r')"
set -e
[[ "$help_text" == *$'\n  COM3\t'* && "$help_text" != *ttyUSB* ]] \
  && pass "ports --help: COM3 as the example" || fail "ports --help" "$help_text"

cli read COM8
[[ $status == 2 && "$err" == *"COM8 não existe mais"* ]] \
  && pass "read of a port that does not exist: status 2, the port is gone" \
  || fail "missing port" "status $status, errors '$err'"

# The port code itself under faults that Wine does not make: an open that takes long while the
# program is asked to end, and a read that fails with the device still there.
start_board
windows_test port_open_read_test "WINEPATH=Z:$qt_bin;Z:$dist" TARVEK_BOARD_PORT=COM5
grep -F 'after the failed read' "$work/port_open_read_test.txt" || true
stop_board

start_board --silent
cli read COM5
[[ $status == 3 ]] && pass "read of a silent board: status 3" \
  || fail "silent board" "status $status, errors '$err'"
stop_board
# Not here, since Wine cannot show them: a port held by another program (Wine lets a second
# program open a COM port), and a port lost while open (a pseudo-terminal whose other end
# closed reads as an end of file, which Wine completes as an empty read without an error).

# --- The window ---------------------------------------------------------------------------------
# The whole of the user's registry before and after a run, but Wine's own bookkeeping. Qt's
# shared settings start missing, as on a machine without other Qt programs: opening them, as
# Qt's file dialogs do when made, creates their key even to read it.
user_registry() {
  wine reg query 'HKCU\Software' /s 2>/dev/null | tr -d '\r' \
    | grep -v -e '^HKEY_CURRENT_USER\\Software\\Wine\\' -e '^$' || true
}
wine reg delete 'HKCU\Software\QtProject' /f >/dev/null 2>&1 || true
user_registry >"$work/registry-before-window"
# The port as a virtual pair's driver lists it: no COMn name.
wine reg add "$serialcomm" /v 'TarvekTestBoard' /t REG_SZ /d CNCA0 /f >/dev/null
start_board
# Starts the portable window program; sets window_pid, and window to its X window (empty when
# none came within 30 s).
start_window() {
  wine "$dist/tarvek-programmer.exe" >/dev/null 2>&1 &
  window_pid=$!
  pids+=($window_pid)
  window=""
  for _ in $(seq 300); do
    window="$(xdotool search --name 'VELMORA' 2>/dev/null | head -n1 || true)"
    [[ -n "$window" ]] && return
    sleep 0.1
  done
}
# Waits up to 10 s for an X window named $1 (a part of its title); sets found to it, empty when
# none came.
find_window() {
  found=""
  for _ in $(seq 100); do
    found="$(xdotool search --name "$1" 2>/dev/null | head -n1 || true)"
    [[ -n "$found" ]] && return
    sleep 0.1
  done
}
# Waits up to 10 s until no X window is named $1.
window_gone() {
  for _ in $(seq 100); do
    xdotool search --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
# Asks the window to close, as the operator does (taskkill without /f), and waits up to 10 s;
# fails when it is still running then.
close_window() {
  wine taskkill /im tarvek-programmer.exe >/dev/null 2>&1 || true
  for _ in $(seq 100); do
    kill -0 "$window_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$window_pid" 2>/dev/null; then
    kill "$window_pid" 2>/dev/null || true
    wait "$window_pid" 2>/dev/null || true
    return 1
  fi
  wait "$window_pid" 2>/dev/null || true
}
start_window
if [[ -z "$window" ]]; then
  fail "window" "no main window within 30 s"
else
  sleep 2  # its first paint
  import -window root "$build/wine-window-start.png"
  # "1. Conectar" (8,24 in the client area, below the 22-pixel menu bar): the one port in
  # SERIALCOMM is opened at once.
  xdotool mousemove --window "$window" 100 60 click 1
  if board_got 'port opened' 10; then
    pass "window: \"1. Conectar\" opens the registry's CNCA0"
  else
    fail "window: connect" "the board saw no open"
  fi
  # "6. Gravar Novas Configs Na Placa" is enabled only once the settings are read back, and
  # sends them as the controls hold them: the board's own configuration comes back.
  sleep 3
  import -window root "$build/wine-window-read.png"
  xdotool mousemove --window "$window" 150 526 click 1
  if board_got 'received: PY2TST    1505105075012041231011' 10; then
    pass "window: reads the board's settings into its controls and writes them back"
  else
    fail "window: read-back" "see $build/wine-window-read.png"; cat "$board_log"
  fi
  import -window root "$build/wine-window-written.png"
  # The write's message box, answered.
  find_window 'Repeater Controller'
  if [[ -n "$found" ]]; then
    xdotool windowactivate --sync "$found" 2>/dev/null || true
    xdotool key --window "$found" Return
    window_gone 'Repeater Controller' || true
  fi
  # Both file dialogs, opened from the menu (Alt+C, then C or S) and cancelled: Qt's own
  # settings are read as they are built and shown.
  for dialog in 'c:Selecione um arquivo' 's:Salvar arquivo'; do
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window" || true
    xdotool key --window "$window" alt+c
    sleep 1
    xdotool key "${dialog%%:*}"
    find_window "${dialog#*:}"
    if [[ -n "$found" ]]; then
      pass "window: the dialog \"${dialog#*:}...\" opens"
      xdotool windowactivate --sync "$found" 2>/dev/null || true
      xdotool key --window "$found" Escape
      window_gone "${dialog#*:}" || true
    else
      import -window root "$build/wine-window-dialog.png"
      fail "window: file dialog" "no \"${dialog#*:}...\" (see $build/wine-window-dialog.png)"
    fi
  done
  echo "Screenshots: $build/wine-window-start.png, $build/wine-window-read.png," \
    "$build/wine-window-written.png"
fi
# Closed as the operator closes it (taskkill without /f asks the window to close).
if close_window; then
  pass "window: closes when asked"
else
  fail "window: close" "still running 10 s after it was asked to close"
fi
stop_board
wine reg add "$serialcomm" /v 'TarvekTestBoard' /t REG_SZ /d COM5 /f >/dev/null
user_registry >"$work/registry-after-window"
if diff -u "$work/registry-before-window" "$work/registry-after-window"; then
  pass "window: nothing written to the user's registry by a session that opened both dialogs"
else
  fail "window: registry" "keys or values written (above)"
fi

# --- Installer ----------------------------------------------------------------------------------
snapshot() {  # the prefix's files (but Wine's own temporary ones) and the user's registry
  (cd "$WINEPREFIX/drive_c" && find . -path './users/*/Temp' -prune -o -path './windows' -prune \
    -o -print | sort)
  user_registry
}
snapshot >"$work/before"
# A folder this user cannot write (as Program Files is without administrator rights): the
# installer says so and stops, with nothing installed.
set +e
wine "$setup" /S '/D=Z:\proc\TARVEK'
status=$?
set -e
snapshot >"$work/after-refused"
if [[ $status == 2 ]] && diff -u "$work/before" "$work/after-refused"; then
  pass "installer /S into a folder it cannot write: status 2, nothing installed"
else
  fail "installer into an unwritable folder" "status $status"
fi
wine "$setup" /S || true
user_dir="$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')")"
installed="$user_dir/Programs/TARVEK Programmer"
start_menu="$(winepath -u "$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')")/Microsoft/Windows/Start Menu/Programs"
if [[ -f "$installed/tarvek-programmer.exe" && -f "$installed/plugins/platforms/qwindows.dll" \
  && -f "$installed/translations/qtbase_pt_BR.qm" && -f "$start_menu/TARVEK Programmer.lnk" ]] \
  && wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TARVEK Programmer' \
    >/dev/null 2>&1; then
  pass "installer /S: programs, Start-menu entry and uninstall entry, for this user"
else
  fail "installer" "$(ls -R "$installed" 2>&1 | head -n 20)"
fi
set +e
version_out="$(wine "$installed/tarvek-cli.exe" --version 2>&1 | tr -d '\r')"
set -e
[[ "$version_out" == "tarvek-cli $version"* ]] && pass "installed tarvek-cli.exe runs: $version_out" \
  || fail "installed tarvek-cli.exe" "$version_out"
display_version="$(wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TARVEK Programmer' \
  /v DisplayVersion 2>/dev/null | tr -d '\r' | sed -n 's/.*DisplayVersion    REG_SZ    //p')"
[[ "$display_version" == "$version" ]] && pass "uninstall entry: DisplayVersion $version" \
  || fail "DisplayVersion" "'$display_version', not '$version'"
uninstall_value() {  # NAME: the uninstall entry's value, as reg prints it
  wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TARVEK Programmer' \
    /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/.*$1    REG_[A-Z_]*    //p"
}
publisher="$(uninstall_value Publisher)"
size="$(uninstall_value EstimatedSize)"
icon="$(uninstall_value DisplayIcon)"
size_kib=$(( $(du -sk "$installed" | cut -f1) ))
if [[ "$publisher" == 'The TARVEK Programmer developers' && "$icon" == *'\tarvek-programmer.exe,0' \
  && -n "$size" ]] && (( size > size_kib / 2 && size < size_kib * 2 )); then
  pass "uninstall entry: publisher, icon and size ($((size)) KiB)"
else
  fail "uninstall entry" "Publisher '$publisher', DisplayIcon '$icon', EstimatedSize '$size' (folder $size_kib KiB)"
fi
# The registered commands, run as Windows runs them (through cmd, the line as it is stored).
quiet_uninstall="$(uninstall_value QuietUninstallString)"
run_quiet_uninstall() {  # sets uninstall_status
  printf '%s\r\n' "$quiet_uninstall" >"$WINEPREFIX/drive_c/tarvek-uninstall.bat"
  set +e
  wine cmd /c 'C:\tarvek-uninstall.bat' >/dev/null 2>&1
  uninstall_status=$?
  set -e
  rm -f "$WINEPREFIX/drive_c/tarvek-uninstall.bat"
}
# The shortcut starts the program in its install folder: its one full path is the working
# folder (the target is kept as a list of names), after a character that counts its length.
installed_windows="$(winepath -w "$installed")"
shortcut_strings="$(strings -e l "$start_menu/TARVEK Programmer.lnk")"
working_folder="$(grep -F ':\' <<<"$shortcut_strings" | head -n1)"
if [[ "${working_folder,,}" == ?"${installed_windows,,}" ]]; then
  pass "Start-menu shortcut: starts in $installed_windows"
else
  fail "shortcut's working folder" "'$working_folder', not $installed_windows"
fi

# A copy that runs keeps its files: the installer and the uninstaller ask for it to be closed
# and, silent, stop without changing anything, and say so in their status.
wine "$installed/tarvek-programmer.exe" >/dev/null 2>&1 &
running_pid=$!
pids+=($running_pid)
for _ in $(seq 300); do
  xdotool search --name 'VELMORA' >/dev/null 2>&1 && break
  sleep 0.1
done
snapshot >"$work/while-running"
set +e
wine "$setup" /S
setup_status=$?
set -e
run_quiet_uninstall
snapshot >"$work/after-running"
if [[ $setup_status == 2 && $uninstall_status == 2 ]] \
  && diff -u "$work/while-running" "$work/after-running"; then
  pass "installer and uninstaller /S with the program running: status 2, nothing changed"
else
  fail "install or uninstall over a running copy" "statuses $setup_status, $uninstall_status"
fi
wine taskkill /im tarvek-programmer.exe >/dev/null 2>&1 || true
for _ in $(seq 100); do
  kill -0 "$running_pid" 2>/dev/null || break
  sleep 0.1
done
kill "$running_pid" 2>/dev/null || true
wait "$running_pid" 2>/dev/null || true
# The network addresses the window remembered: the user's data, kept by a silent uninstall.
# What the earlier steps left there (the board's copies kept before each write, the files used
# last) is set aside and put back, so that only this step's file comes and goes.
history_dir="$user_dir/tarvek"
rm -rf "$work/history-before"
if [[ -d "$history_dir" ]]; then cp -a "$history_dir" "$work/history-before"; fi
mkdir -p "$history_dir"
printf '[rede]\r\nenderecos=rfc2217://127.0.0.1:2217\r\n' >"$history_dir/tarvek-programmer.ini"
run_quiet_uninstall
# The uninstaller's own program goes a moment after it has ended, removed by a copy of it.
for _ in $(seq 300); do
  [[ -e "$installed" ]] || break
  sleep 0.1
done
if [[ $uninstall_status == 0 && ! -e "$installed" && -f "$history_dir/tarvek-programmer.ini" ]]; then
  pass "uninstaller as registered for a silent run: status 0, the folder gone, the history kept"
else
  fail "silent uninstall" "status $uninstall_status, $(ls -d "$installed" "$history_dir"/* 2>&1)"
fi
rm -rf "$history_dir"
if [[ -d "$work/history-before" ]]; then mv "$work/history-before" "$history_dir"; fi
snapshot >"$work/after"
if diff -u "$work/before" "$work/after"; then
  pass "uninstaller /S: nothing left behind"
else
  fail "uninstaller" "files or registry left (above)"
fi

# --- Network ports: tarvek-cli.exe and the window through ser2net on the loopback -------------
# ser2net (Linux) holds the simulated board's pseudo-terminal and offers it as RFC 2217 and as
# raw TCP on free loopback ports; the Windows programs reach it through Wine's sockets.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
start_board
rfc2217_port="$(free_port)"
tcp_port="$(free_port)"
board_device="$(head -n1 "$board_log")"
cat >"$work/ser2net.yaml" <<YAML
connection: &rfc2217
  accepter: telnet(rfc2217),tcp,127.0.0.1,$rfc2217_port
  connector: serialdev,$board_device,9600n81,local
  options:
    kickolduser: true
connection: &raw
  accepter: tcp,127.0.0.1,$tcp_port
  connector: serialdev,$board_device,9600n81,local
  options:
    kickolduser: true
YAML
ser2net -n -c "$work/ser2net.yaml" -P "$work/ser2net.pid" 2>"$work/ser2net.log" &
ser2net_pid=$!
pids+=($ser2net_pid)
listening() { ss -Hltn "sport = :$1" | grep -q .; }
for _ in $(seq 100); do
  listening "$rfc2217_port" && listening "$tcp_port" && break
  sleep 0.1
done
for address in "rfc2217://127.0.0.1:$rfc2217_port" "tcp://127.0.0.1:$tcp_port"; do
  cli read "$address"
  if [[ $status == 0 ]] && grep -qx 'Indicativo: PY2TST' <<<"$out"; then
    pass "read $address: the board's settings through ser2net"
  else
    fail "read $address" "status $status, output '$out', errors '$err'"
  fi
  # ser2net lets the device go a moment after a connection ends.
  sleep 1
done
# A write by raw TCP with Wine's own sockets: Wine answers no SIO_TCP_INFO, so the send counts
# as sent after its stated wait, and --verbose says so; the board gets the string all the same.
cli write "tcp://127.0.0.1:$tcp_port" --set beep=7 --no-backup --verbose
if [[ $status == 0 ]] && board_got 'received: PY2TST    1507105075012041231011' \
  && grep -q 'sem confirmação do servidor' <<<"$err"; then
  pass "write by raw TCP: the string arrives; --verbose tells how the send was judged"
else
  fail "write by raw TCP" "status $status, errors '$err'"; cat "$board_log"
fi
grep -E '^rede: ' <<<"$err" | sed 's/^/  /' || true
sleep 1
cli beep "rfc2217://127.0.0.1:$rfc2217_port" 7
[[ $status == 0 ]] && board_got 'received: tocarbeep07' && pass "beep 7 by RFC 2217: tocarbeep07 on the wire" \
  || { fail "beep by RFC 2217" "status $status, errors '$err'"; cat "$board_log"; }
sleep 1

# The window by RFC 2217: "Conectar pela Rede..." (Alt+C, then D), the address, Enter; then
# "6. Gravar" sends back what it read.
start_window
if [[ -z "$window" ]]; then
  fail "window by RFC 2217" "no main window within 30 s"
else
  sleep 2
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window" || true
  xdotool key --window "$window" alt+c
  sleep 1
  xdotool key d
  find_window 'Porta na Rede'
  if [[ -z "$found" ]]; then
    import -window root "$build/wine-window-network-menu.png"
    fail "window by RFC 2217" "no address dialog (see $build/wine-window-network-menu.png)"
  else
    xdotool type --delay 20 "rfc2217://127.0.0.1:$rfc2217_port"
    xdotool key Return
    sleep 4
    import -window root "$build/wine-window-network-read.png"
    xdotool mousemove --window "$window" 150 526 click 1
    if board_got 'received: PY2TST    1505105075012041231011' 15; then
      pass "window by RFC 2217: reads the board through ser2net and writes it back"
    else
      fail "window by RFC 2217" "see $build/wine-window-network-read.png"; cat "$board_log"
    fi
  fi
fi
close_window || true
kill "$ser2net_pid" 2>/dev/null || true
wait "$ser2net_pid" 2>/dev/null || true
stop_board

# Last, since the key is volatile and cannot be made again from outside Wine's start-up.
wine reg delete "$serialcomm" /f >/dev/null
cli ports
[[ $status == 0 && -z "$out" ]] && pass "ports: no SERIALCOMM key, no port" \
  || fail "ports without the key" "status $status, output '$out'"

wineserver -k
echo "Windows tests under Wine: $((SECONDS - started)) s"
echo "Totals: $passed passed, $failed failed"
[[ $failed == 0 ]]
