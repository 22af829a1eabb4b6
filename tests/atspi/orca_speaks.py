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

TAB, END, HOME, PAGE_UP, DOWN = 0xFF09, 0xFF57, 0xFF50, 0xFF55, 0xFF54
RETURN, ESCAPE, F10 = 0xFF0D, 0xFF1B, 0xFFC7
LETTER_A, LETTER_S, DIGIT_6, DIGIT_8, DIGIT_9 = 0x61, 0x73, 0x36, 0x38, 0x39
ALT, CONTROL = 1 << 3, 1 << 2  # X modifier masks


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
    def __init__(self, orca):
        self.home = tempfile.mkdtemp(prefix="tarvek-orca-")
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_DATA_HOME=os.path.join(self.home, "data"))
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
        self.process = subprocess.Popen(
            [orca, "--disable", "braille", "--user-prefs", os.path.join(self.home, "prefs"),
             "--debug", "--debug-file", os.ttyname(log)], env=env, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.read = 0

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

    def mark(self):
        self.read = len(self.spoken())

    def since_mark(self):
        return self.spoken()[self.read:]

    def heard(self, pattern, seconds=10):
        """Whether an utterance after the mark matches, waiting for it."""
        found = wait_until(lambda: any(re.search(pattern, s) for s in self.since_mark()), seconds)
        return found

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--board", required=True)
    parser.add_argument("--orca", default="orca")
    parser.add_argument("--window-manager", default="openbox")
    args = parser.parse_args()

    manager = subprocess.Popen([args.window_manager], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    orca = Orca(args.orca)
    # Two boards: "1. Conectar" asks which port, in the chooser.
    board = subprocess.Popen([args.board], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    device = board.stdout.readline().split()[0]
    other = subprocess.Popen([args.board], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    other_device = other.stdout.readline().split()[0]
    app = None
    completed = False
    try:
        if not wait_until(lambda: len(orca.spoken()) > 0, 60):
            print("FAIL Orca never spoke (is it installed?)")
            return 1
        print(f"     Orca started: {orca.spoken()[0]!r}")
        bell = Bell()
        app = subprocess.Popen([args.app, device, other_device])
        frame = tool_window(app.pid)
        if frame is None:
            return 1
        check("the window manager made the window active", wait_until(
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

        # A refused key rings the bell: a letter in the password, and a fifth digit.
        find(frame, Atspi.Role.PUSH_BUTTON, "tocar").grab_focus()
        pump(0.5)
        key(TAB)
        rung = bell.count()
        key(END)
        orca.mark()
        key(LETTER_A)
        check("a letter in the password rings the bell",
              wait_until(lambda: bell.count() > rung, 5), True)
        print(f"     after the refused key Orca said {orca.since_mark()!r}, bells {bell.count() - rung}")
        rung = bell.count()
        key(DIGIT_9)
        check("a fifth digit rings the bell", wait_until(lambda: bell.count() > rung, 5), True)

        # The about box opened by its access key and closed by Escape: back on the password.
        orca.mark()
        key(LETTER_S, ALT)
        check("Alt+S opens the about box", orca.heard(r"Sobre", 10), True)
        orca.mark()
        key(ESCAPE)
        check("after the about box the password is spoken again",
              orca.heard(r"Senha Controle Remoto", 10), True)
        print(f"     after the about box Orca said {orca.since_mark()!r}")

        # F10 opens the first menu; Escape twice closes it.
        orca.mark()
        key(F10)
        check("F10 opens the menu", orca.heard(r"Configurações da Placa|Carregar de Arquivo", 10),
              True)
        print(f"     F10: Orca said {orca.since_mark()!r}")
        key(ESCAPE)
        key(ESCAPE)

        # A stepped field by the keys of a spin button: Page Up steps by ten, Home to the minimum.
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

        # The chooser: named by its caption; Enter with no port does nothing, OK waits for one.
        orca.mark()
        find(frame, Atspi.Role.PUSH_BUTTON, "1. Conectar").do_action(0)
        check("the chooser's list is spoken by its caption",
              orca.heard(r"Selecione a Porta da Placa:? combo box", 10), True)
        print(f"     chooser: Orca said {orca.since_mark()!r}")
        key(RETURN)
        pump(1.0)
        orca.mark()
        key(DOWN)
        check("the chosen port is spoken", orca.heard(re.escape(device), 10), True)
        pump(0.5)
        print(f"     chooser, Down: Orca said {orca.since_mark()!r}")
        orca.mark()
        key(TAB)
        check("OK is spoken once a port is chosen", orca.heard(r"OK", 10), True)
        print(f"     chooser, Down and Tab: Orca said {orca.since_mark()!r}")

        # Connecting: the start and the end of the read-back, with the call sign read.
        orca.mark()
        key(RETURN)
        check("Orca speaks that the reading started", orca.heard(r"Lendo dados da placa", 10), True)
        check("Orca speaks that the settings came, with the call sign",
              orca.heard(r"Configurações lidas da placa\. Indicativo \S+", 20), True)
        # The read-back fills every list; only the one with the focus may speak its item.
        check("the lists the user is not on stay silent",
              [s for s in orca.since_mark() if re.fullmatch(r"Beep \d+", s)], [])
        print(f"     connecting: Orca said {orca.since_mark()!r}")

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
        check("the console has the focus", wait_until(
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
