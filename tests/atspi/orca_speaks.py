#!/usr/bin/env python3
"""What Orca itself says while a blind operator does the job: Orca runs with no synthesizer and
its debug log (every "SPEECH OUTPUT" line) is the judge. A window manager (openbox) gives the
tool's window the focus, as on a desktop.

Run inside an X server and a private accessibility bus (see tests/CMakeLists.txt):
    orca_speaks.py --app build/tools/tarvek-with-ports --board build/tools/fake-board
"""

import argparse
import ctypes
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import termios
import threading
import time

from read_window import (Atspi, check, failures, find, key, pump, tool_window, wait_until)  # noqa: E402

TAB, END, HOME, PAGE_UP, PAGE_DOWN, UP, DOWN = 0xFF09, 0xFF57, 0xFF50, 0xFF55, 0xFF56, 0xFF52, 0xFF54
LEFT, RIGHT, RETURN, ESCAPE, F10, KP_ENTER = 0xFF51, 0xFF53, 0xFF0D, 0xFF1B, 0xFFC7, 0xFF8D
LETTER_A, LETTER_C, LETTER_L, LETTER_S = 0x61, 0x63, 0x6C, 0x73
DIGIT_5, DIGIT_6, DIGIT_8, DIGIT_9 = 0x35, 0x36, 0x38, 0x39
SHIFT, ALT, CONTROL = 1 << 0, 1 << 3, 1 << 2  # X modifier masks


# How much longer than on an idle machine a wait may last before it counts as failed. Every
# wait ends as soon as what it waits for comes, so a passing run takes no longer for it.
PATIENCE = 4


def waited(condition, seconds):
    return wait_until(condition, seconds * PATIENCE)


class Bell:
    """Counts the X server's bells (XKB bell notifications), as a desktop would sound them."""

    XKB_USE_CORE_KBD, XKB_BELL_NOTIFY_MASK, XKB_BELL_NOTIFY = 0x0100, 1 << 8, 8

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.display = ctypes.c_void_p(self.x11.XOpenDisplay(None))
        opcode, self.base, error, major, minor = (ctypes.c_int() for _ in range(5))
        major.value, minor.value = 1, 0
        self.x11.XkbQueryExtension(self.display, ctypes.byref(opcode), ctypes.byref(self.base),
                                   ctypes.byref(error), ctypes.byref(major), ctypes.byref(minor))
        self.x11.XkbSelectEvents(self.display, ctypes.c_uint(self.XKB_USE_CORE_KBD),
                                 ctypes.c_uint(self.XKB_BELL_NOTIFY_MASK),
                                 ctypes.c_uint(self.XKB_BELL_NOTIFY_MASK))
        self.x11.XSync(self.display, 0)
        self.rung = 0

    def count(self):
        event = ctypes.create_string_buffer(192)
        self.x11.XSync(self.display, 0)
        while self.x11.XPending(self.display):
            self.x11.XNextEvent(self.display, event)
            kind = int.from_bytes(event.raw[0:4], "little")
            xkb_kind = int.from_bytes(event.raw[40:44], "little")
            if kind == self.base.value and xkb_kind == self.XKB_BELL_NOTIFY:
                self.rung += 1
        return self.rung


class Orca:
    """Orca alone: its own home, runtime folder and process namespace. Orca refuses to start
    while another Orca of the same user runs anywhere on the machine (it looks for one by name),
    and shares its speech server's socket through the runtime folder: in a namespace of its own
    it sees only itself, and nothing of another user's or another run's Orca reaches it."""

    def __init__(self, orca):
        self.home = tempfile.mkdtemp(prefix="tarvek-orca-")
        runtime = os.path.join(self.home, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"), XDG_RUNTIME_DIR=runtime)
        # Orca writes its debug log through a buffer that it never flushes, unless the log is a
        # terminal: it gets one, and a thread here keeps reading it.
        # The other end stays open here too: a terminal that nobody holds reads as ended.
        self.terminal, self.log = pty.openpty()
        log = self.log
        attributes = termios.tcgetattr(log)
        attributes[1] &= ~termios.ONLCR
        attributes[3] &= ~termios.ECHO
        termios.tcsetattr(log, termios.TCSANOW, attributes)
        self.text = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        # No synthesizer: Orca still logs each utterance before it would hand it to one.
        command = [orca, "--disable", "braille", "--user-prefs", os.path.join(self.home, "prefs"),
                   "--debug", "--debug-file", os.ttyname(log)]
        self.alone = alone_prefix()
        self.output = open(os.path.join(self.home, "orca.out"), "w+b")
        self.process = subprocess.Popen(self.alone + command, env=env, stdout=self.output,
                                        stderr=subprocess.STDOUT)
        self.read = 0

    def started(self):
        """Waits for Orca's first utterance, as long as Orca runs; False once it has ended."""
        began = time.monotonic()
        while True:
            if self.spoken():
                print(f"     Orca spoke {time.monotonic() - began:.1f} s after it was started")
                return True
            if self.process.poll() is not None:
                return False
            pump(0.1)

    def _read(self):
        while True:
            try:
                chunk = os.read(self.terminal, 65536)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.text.append(chunk.decode("utf-8", errors="replace"))

    def spoken(self):
        """Every utterance so far, in order."""
        with self.lock:
            text = "".join(self.text)
        return re.findall(r"SPEECH OUTPUT: '(.*?)'", text, re.S)

    def whole_log(self):
        with self.lock:
            return "".join(self.text)

    def mark(self):
        self.read = len(self.spoken())

    def since_mark(self):
        return self.spoken()[self.read:]

    def heard(self, pattern, seconds=10):
        """Whether an utterance after the mark matches, waiting for it: as soon as it comes, at
        most PATIENCE times the seconds given (what a loaded machine may need)."""
        return wait_until(lambda: any(re.search(pattern, s) for s in self.since_mark()),
                          seconds * PATIENCE)

    def stop(self, keep_log):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        if keep_log:
            # Orca's whole log stays for whoever looks into a failure.
            with open(os.path.join(self.home, "debug.out"), "w", encoding="utf-8") as f:
                with self.lock:
                    f.write("".join(self.text))
            print(f"     Orca's log: {os.path.join(self.home, 'debug.out')}")
        else:
            shutil.rmtree(self.home, ignore_errors=True)


def alone_prefix():
    """A process namespace of Orca's own (unshare), where the system allows one."""
    unshare = shutil.which("unshare")
    if unshare is None:
        return []
    prefix = [unshare, "--pid", "--fork", "--mount-proc", "--kill-child=SIGTERM"]
    if os.getuid() != 0:
        prefix.insert(1, "--map-current-user")
    if subprocess.run(prefix + ["true"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        print("     no process namespace here: Orca shares the machine's")
        return []
    return prefix


def stops(log):
    """Each utterance in Orca's log, in order, with whether Orca stopped it before it could be
    heard: an "Interrupting presentation" caused by something other than a key (a window that
    went away, an activation), before Orca's next utterance. A key's own interruption is the
    user's (Orca stops speech on every key)."""
    said = []
    cause = None
    for match in re.finditer(r"SPEECH OUTPUT: '(.*?)'|(Interrupting presentation)"
                             r"|vvvvv PROCESS (\S+)", log, re.S):
        if match.group(3):
            cause = match.group(3)
        elif match.group(2):
            if said and not said[-1][1] and cause is not None and "KEY" not in cause:
                said[-1] = (said[-1][0], True)
        else:
            said.append((match.group(1), False))
    return said


def notifications_joined(said):
    """Orca 48 speaks a notification's role and its text as two utterances, Orca 43 as one
    ("notification Lendo dados da placa."): the two made one, stopped if the text was."""
    joined = []
    for utterance, stopped in said:
        if joined and joined[-1][0] == "notification":
            joined[-1] = (f"notification {utterance}", stopped)
        else:
            joined.append((utterance, stopped))
    return joined


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--board", required=True)
    parser.add_argument("--orca", default="orca")
    parser.add_argument("--window-manager", default="openbox")
    args = parser.parse_args()

    # The tool's window is mapped only once the window manager runs, so that it is managed (and
    # given the focus) from its first map, however slowly the window manager starts.
    ready = tempfile.mkdtemp(prefix="tarvek-wm-")
    manager = subprocess.Popen([args.window_manager, "--startup",
                                f"touch {os.path.join(ready, 'started')}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not os.path.exists(os.path.join(ready, "started")) and manager.poll() is None:
        time.sleep(0.05)
    shutil.rmtree(ready, ignore_errors=True)
    orca = Orca(args.orca)
    # Two boards, one silent: "1. Conectar" asks which port, in the chooser.
    board = subprocess.Popen([args.board], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    device = board.stdout.readline().split()[0]
    other = subprocess.Popen([args.board, "--silent"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    other_device = other.stdout.readline().split()[0]
    app = None
    completed = False
    try:
        if not orca.started():
            orca.output.seek(0)
            output = orca.output.read().decode(errors="replace").strip()
            print(f"FAIL Orca ended before it spoke: {output!r}")
            return 1
        print(f"     Orca started: {orca.spoken()[0]!r}")
        bell = Bell()
        app = subprocess.Popen([args.app, device, other_device])
        frame = tool_window(app.pid)
        if frame is None:
            return 1
        check("the window manager made the window active", waited(
            lambda: frame.get_state_set().contains(Atspi.StateType.ACTIVE), 15), True)

        # Each text field reached by Tab, as the user does: its whole value is spoken.
        fields = [("Indicativo", Atspi.Role.CHECK_BOX, "Ativar Beacon", "N0CALL"),
                  ("Senha Controle Remoto", Atspi.Role.PUSH_BUTTON, "tocar", "6831"),
                  ("Tolerância p/ Beep (ms)", Atspi.Role.SPIN_BUTTON, "Tempo MAX de TX, minutos",
                   "500")]
        for name, role, before, value in fields:
            find(frame, role, before).grab_focus()
            pump(1.0)
            orca.mark()
            key(TAB)
            # Orca reads the field's line as "<value> selected." (Qt 6.4's own edit had it cut
            # by its empty attribute runs: "N0CAL selected.").
            ok = orca.heard(rf"^{re.escape(value)} selected\.$", 10)
            pump(0.5)
            print(f"     {name!r} on Tab: Orca said {orca.since_mark()!r}")
            check(f"Orca speaks the whole value of {name!r}", ok, True)
            check(f"Orca speaks no cut value of {name!r}",
                  [s for s in orca.since_mark() if s.startswith(value[:-1] + " ")], [])

        # Out of a text field by Tab: the next control, without "Text unselected." first.
        find(frame, Atspi.Role.CHECK_BOX, "Ativar Beacon").grab_focus()
        pump(0.5)
        key(TAB)
        orca.heard(r"^N0CALL selected\.$", 10)
        pump(0.5)
        orca.mark()
        key(TAB)
        check("Tab out of 'Indicativo' speaks the next field",
              orca.heard(r"^Intervalo mins", 10), True)
        pump(0.5)
        print(f"     Tab out of 'Indicativo': Orca said {orca.since_mark()!r}")
        check("Tab out of a text field says nothing of its selection",
              [u for u in orca.since_mark() if "unselected" in u], [])

        # Where am I on a stepped field: its name once.
        orca.mark()
        key(KP_ENTER)
        check("where am I is spoken", orca.heard(r"spin button", 10), True)
        pump(0.5)
        print(f"     where am I on 'Intervalo mins': Orca said {orca.since_mark()!r}")
        check("where am I says the field's name once",
              sum(u.count("Intervalo mins") for u in orca.since_mark()), 1)

        # An opened list is named by its caption.
        find(frame, Atspi.Role.COMBO_BOX, "Beep Cortesia").grab_focus()
        pump(1.0)
        orca.mark()
        key(DOWN, ALT)
        # Orca 43 tells the list ("List with 21 items"); Orca 48 its current item alone.
        check("the opened list is spoken", orca.heard(r"[Ll]ist|^Beep 1\.?$", 10), True)
        pump(0.5)
        print(f"     list opened: Orca said {orca.since_mark()!r}")
        said = orca.since_mark()
        check("the opened list is named by its caption",
              [u for i, u in enumerate(said) if u.startswith("List with")
               and (i == 0 or "Beep Cortesia" not in said[i - 1])], [])
        key(ESCAPE)

        # A refused key rings the bell: a letter in the password, and a fifth digit.
        find(frame, Atspi.Role.PUSH_BUTTON, "tocar").grab_focus()
        pump(0.5)
        key(TAB)
        rung = bell.count()
        key(END)
        orca.mark()
        key(LETTER_A)
        check("a letter in the password rings the bell",
              waited(lambda: bell.count() > rung, 5), True)
        print(f"     after the refused key Orca said {orca.since_mark()!r}, bells {bell.count() - rung}")
        rung = bell.count()
        key(DIGIT_9)
        check("a fifth digit rings the bell", waited(lambda: bell.count() > rung, 5), True)

        # The about box opened by its access key and closed by Escape: back on the password.
        orca.mark()
        key(LETTER_S, ALT)
        check("Alt+S opens the about box", orca.heard(r"Sobre", 10), True)
        orca.mark()
        key(ESCAPE)
        check("after the about box the password is spoken again",
              orca.heard(r"Senha Controle Remoto", 10), True)
        print(f"     after the about box Orca said {orca.since_mark()!r}")

        # Qt's own file dialogs: the name offered, and a name typed, are spoken whole.
        dialogs = [("Carregar de Arquivo", LETTER_C, "", "Controladora de Repetidora"),
                   ("Salvar em Arquivo", LETTER_S, "site.bk", "site.bk")]
        for command, letter, typed, value in dialogs:
            orca.mark()
            key(LETTER_C, ALT)
            key(letter)
            check(f"{command!r}: the name field is spoken", orca.heard(r"Nome do arquivo", 15), True)
            for character in typed:
                key(ord(character))
            if typed:
                # Away and back: Orca reads the field's line again.
                pump(0.5)
                orca.mark()
                key(TAB)
                key(TAB, SHIFT)
                orca.heard(r"Nome do arquivo", 10)
            ok = orca.heard(rf"(^|\s){re.escape(value)}( selected)?\.?$", 10)
            pump(0.5)
            print(f"     {command!r}: Orca said {orca.since_mark()!r}")
            check(f"{command!r}: the whole name is spoken", ok, True)
            check(f"{command!r}: no cut name is spoken",
                  [u for u in orca.since_mark() if re.search(
                      rf"(^|\s){re.escape(value[:-1])}( selected)?\.?$", u)], [])
            orca.mark()
            key(ESCAPE)
            orca.heard(r"Senha Controle Remoto", 10)

        # F10 as Alt: the menu bar's first menu, Right and Left between the menus, Escape back
        # to the control that had the focus.
        password = find(frame, Atspi.Role.TEXT, "Senha Controle Remoto")
        steps = [("F10", F10, 0, r"^Configurações da Placa"),
                 ("Right", RIGHT, 0, r"^Sobre"),
                 ("Left", LEFT, 0, r"^Configurações da Placa"),
                 ("Escape", ESCAPE, 0, r"Senha Controle Remoto")]
        for name, sym, mods, heard in steps:
            orca.mark()
            key(sym, mods)
            check(f"{name} on the menu bar is spoken", orca.heard(heard, 10), True)
            pump(0.3)
            print(f"     {name} on the menu bar: Orca said {orca.since_mark()!r}")
        check("after the menu bar the focus is back on the password", waited(
            lambda: password.get_state_set().contains(Atspi.StateType.FOCUSED), 5), True)

        # A stepped field by the keys of a spin button: Page Up steps by ten, Home to the minimum;
        # a typed key and a step at either end ring the bell.
        find(frame, Atspi.Role.SPIN_BUTTON, "Intervalo mins").grab_focus()
        pump(1.0)
        orca.mark()
        key(PAGE_UP)
        check("Page Up on 'Intervalo mins' is spoken as 20", orca.heard(r"^20$", 10), True)
        print(f"     Page Up: Orca said {orca.since_mark()!r}")
        # Home at once after Page Up: a screen reader that kept the field's text would speak
        # the 20 again.
        orca.mark()
        key(HOME)
        check("Home on 'Intervalo mins' is spoken as 3", orca.heard(r"^3$", 10), True)
        pump(0.5)
        print(f"     Home: Orca said {orca.since_mark()!r}")
        check("Home on 'Intervalo mins' is not spoken as the old value",
              [s for s in orca.since_mark() if re.search(r"\b20\b", s)], [])
        for name, sym in [("a typed digit", DIGIT_5), ("Page Down at the minimum", PAGE_DOWN),
                          ("End", END), ("Up at the maximum", UP)]:
            rung = bell.count()
            key(sym)
            if sym == END:
                continue
            check(f"'Intervalo mins': {name} rings the bell",
                  waited(lambda: bell.count() > rung, 5), True)
        key(HOME)

        # The chooser: named by its caption; Return with no port is refused aloud.
        orca.mark()
        find(frame, Atspi.Role.PUSH_BUTTON, "1. Conectar").do_action(0)
        check("the chooser's list is spoken by its caption",
              orca.heard(r"Selecione a Porta da Placa:? combo box", 10), True)
        print(f"     chooser: Orca said {orca.since_mark()!r}")
        orca.mark()
        rung = bell.count()
        key(RETURN)
        check("Return with no port rings the bell", waited(lambda: bell.count() > rung, 5), True)
        check("Return with no port is spoken", orca.heard(r"Nenhuma porta escolhida", 10), True)
        print(f"     chooser, Return with no port: Orca said {orca.since_mark()!r}")

        # The silent board first: the reading is told every few seconds until the time-out.
        key(DOWN)
        key(DOWN)
        check("the silent board's port is spoken", orca.heard(re.escape(other_device), 10), True)
        orca.mark()
        key(TAB)
        key(RETURN)
        check("Orca speaks that the reading started", orca.heard(r"Lendo dados da placa", 15), True)
        check("Orca speaks that the reading goes on",
              orca.heard(r"ainda lendo, 5 s", 20), True)
        check("Orca speaks the time-out", orca.heard(r"Sem comunicação com a controladora", 20),
              True)
        print(f"     silent board: Orca said {orca.since_mark()!r}")
        orca.mark()
        key(RETURN)
        pump(1.0)

        # The board that answers: the start and the end of the read-back, the call sign read.
        orca.mark()
        find(frame, Atspi.Role.PUSH_BUTTON, "1. Conectar").do_action(0)
        orca.heard(r"Selecione a Porta da Placa:? combo box", 10)
        orca.mark()
        key(DOWN)
        check("the chosen port is spoken", orca.heard(re.escape(device), 10), True)
        pump(0.5)
        print(f"     chooser, Down: Orca said {orca.since_mark()!r}")
        orca.mark()
        key(TAB)
        check("OK is spoken once a port is chosen", orca.heard(r"OK", 10), True)
        print(f"     chooser, Down and Tab: Orca said {orca.since_mark()!r}")
        orca.mark()
        key(RETURN)
        check("Orca speaks that the reading started", orca.heard(r"Lendo dados da placa", 10), True)
        check("Orca speaks that the settings came, with the call sign",
              orca.heard(r"Configurações lidas da placa\. Indicativo \S+", 20), True)
        pump(0.5)
        # The read-back fills every list; only the one with the focus may speak its item.
        check("the lists the user is not on stay silent",
              [s for s in orca.since_mark() if re.fullmatch(r"Beep \d+", s)], [])
        print(f"     connecting: Orca said {orca.since_mark()!r}")
        check("no 'ainda lendo' once the settings came",
              [u for u in orca.since_mark() if "ainda lendo" in u], [])

        # The board's last line, from a field far from the console.
        find(frame, Atspi.Role.CHECK_BOX, "Ativar Beacon").grab_focus()
        pump(1.0)
        orca.mark()
        key(LETTER_L, CONTROL)
        check("Ctrl+L speaks the board's last line",
              orca.heard(r"Última linha da placa: \S", 10), True)
        print(f"     Ctrl+L: Orca said {orca.since_mark()!r}")

        # The web link, after "6. Gravar" in the Tab order.
        find(frame, Atspi.Role.PUSH_BUTTON, "6. Gravar Novas Configs Na Placa").grab_focus()
        pump(1.0)
        orca.mark()
        key(TAB)
        check("Tab reaches the web link", orca.heard(r"WWW\.VELMORA\.EXAMPLE", 10), True)
        print(f"     web link: Orca said {orca.since_mark()!r}")

        # A refusal: after the box, the focus is on the password to correct.
        find(frame, Atspi.Role.PUSH_BUTTON, "tocar").grab_focus()
        pump(0.5)
        key(TAB)
        key(LETTER_A, CONTROL)
        key(DIGIT_6)
        key(DIGIT_8)
        orca.mark()
        find(frame, Atspi.Role.PUSH_BUTTON, "6. Gravar Novas Configs Na Placa").do_action(0)
        check("the refusal is spoken",
              orca.heard(r"A senha DTMF deve ser de 4 números!", 10), True)
        orca.mark()
        key(RETURN)
        check("after the refusal the password is spoken",
              orca.heard(r"Senha Controle Remoto", 10), True)
        print(f"     after the refusal Orca said {orca.since_mark()!r}")

        # The console: with the focus there, the board's new lines are spoken.
        console = find(frame, Atspi.Role.TEXT, "DEBUG SERIAL")
        console.grab_focus()
        check("the console has the focus", waited(
            lambda: console.get_state_set().contains(Atspi.StateType.FOCUSED), 5), True)
        pump(1.0)
        orca.mark()
        board.stdin.write("announce\n")
        board.stdin.flush()
        check("Orca speaks the board's new lines in the console",
              orca.heard(r"VELMORA 1 - Controladora", 10), True)
        print(f"     console: Orca said {orca.since_mark()!r}")

        # The beep command: "Beep enviado".
        orca.mark()
        find(frame, Atspi.Role.PUSH_BUTTON, "tocar").do_action(0)
        check("Orca speaks that the beep went", orca.heard(r"Beep enviado", 10), True)
        pump(1.0)

        # Nothing of ours was stopped before it could be heard.
        said = notifications_joined(stops(orca.whole_log()))
        ours = [(u, stopped) for u, stopped in said if u.startswith("notification ")]
        print(f"     told: {[u for u, _ in ours]!r}")
        expected = ["Nenhuma porta escolhida", "Lendo dados da placa", "ainda lendo, 5 s",
                    "Configurações lidas da placa", "Última linha da placa", "VELMORA 1 - Controladora",
                    "Beep enviado"]
        check("every announcement was told",
              [e for e in expected if not any(e in u for u, _ in ours)], [])
        check("no announcement was stopped by Orca", [u for u, stopped in ours if stopped], [])
        completed = True
    finally:
        if app is not None:
            app.terminate()
            app.wait(10)
        for b in (board, other):
            b.stdin.write("quit\n")
            b.stdin.close()
            b.wait(10)
        orca.stop(keep_log=bool(failures) or not completed)
        manager.terminate()
        manager.wait(10)

    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
