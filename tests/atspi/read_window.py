#!/usr/bin/env python3
"""The main window as a screen reader meets it: read through the accessibility bus (AT-SPI),
with keys typed on the X server, while the simulated board talks to the tool.

Run inside an X server and a private D-Bus session (see tests/CMakeLists.txt):
    read_window.py --app build/tools/tarvek-with-ports --board build/tools/fake-board
"""

import argparse
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# X keysyms
HOME, END, LEFT, RIGHT, UP, DOWN = 0xFF50, 0xFF57, 0xFF51, 0xFF53, 0xFF52, 0xFF54
PAGE_UP, PAGE_DOWN = 0xFF55, 0xFF56
ESCAPE = 0xFF1B
LETTER_C, LETTER_S = 0x63, 0x73
SHIFT, CONTROL, ALT = 1 << 0, 1 << 2, 1 << 3  # X modifier masks

failures = []
events = []


def check(what, got, wanted):
    status = "ok  " if got == wanted else "FAIL"
    print(f"{status} {what}: {got!r}" + ("" if got == wanted else f" (wanted {wanted!r})"))
    if got != wanted:
        failures.append(what)


def pump(seconds):
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        time.sleep(0.02)


def wait_until(condition, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump(0.05)
        try:
            if condition():
                return True
        except GLib.Error:
            pass
    return False


def key(keysym, modifiers=0):
    if modifiers:
        Atspi.generate_keyboard_event(modifiers, None, Atspi.KeySynthType.LOCKMODIFIERS)
    Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)
    if modifiers:
        Atspi.generate_keyboard_event(modifiers, None, Atspi.KeySynthType.UNLOCKMODIFIERS)
    pump(0.3)


def walk(node):
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from walk(child)


def find(top, role, name):
    for node in walk(top):
        if node.get_role() == role and node.get_name() == name:
            return node
    return None


def text_of(node):
    if node.get_text_iface() is None:
        return None
    # Through Atspi.Text: AT-SPI 2.56's Atspi.Accessible has a get_text() of its own, with no
    # arguments, that hides the text interface's.
    return Atspi.Text.get_text(node, 0, -1)


def labels_of(node):
    names = []
    for relation in node.get_relation_set():
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            for i in range(relation.get_n_targets()):
                names.append(relation.get_target(i).get_name().strip())
    return sorted(names)


def heard(source, kind, since):
    """What events of this kind the object sent after the given point."""
    return [e for e in events[since:] if e[0].startswith(kind) and e[1] == source]


def notices(since):
    """The names of the notifications that started showing after the given point."""
    names = []
    for kind, source, detail1, _ in events[since:]:
        try:
            if kind.startswith("object:state-changed:showing") and detail1 == 1 \
                    and source.get_role() == Atspi.Role.NOTIFICATION:
                names.append(source.get_name())
        except GLib.Error:
            pass
    return names


def focus(node):
    since = len(events)
    node.grab_focus()
    check(f"{node.get_name()!r} reported its focus",
          wait_until(lambda: heard(node, "object:state-changed:focused", since), 5), True)


def windows_of(pid):
    """The top-level windows on the bus of the tool with that process number."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        a = desktop.get_child_at_index(i)
        if a is not None and a.get_process_id() == pid:
            for j in range(a.get_child_count()):
                window = a.get_child_at_index(j)
                if window is not None:
                    yield window


def first(windows, condition):
    return next((w for w in windows if condition(w)), None)


def tool_window(pid):
    """The main window of the tool with that process number, once it is on the bus (30 s)."""
    def window():
        return first(windows_of(pid), lambda w: w.get_role() == Atspi.Role.FRAME and find(
            w, Atspi.Role.PUSH_BUTTON, "1. Conectar"))

    if not wait_until(lambda: window() is not None, 30):
        print("FAIL the tool's window never reached the accessibility bus")
        return None
    return window()


def activate(frame):
    """A click on a caption, as the user's click (no window manager gives the focus back)."""
    caption = find(frame, Atspi.Role.LABEL, "Intervalo mins")
    box = caption.get_extents(Atspi.CoordType.SCREEN)
    Atspi.generate_mouse_event(box.x + 2, box.y + box.height // 2, "b1c")
    wait_until(lambda: frame.get_state_set().contains(Atspi.StateType.ACTIVE), 10)


def tool_dialog(pid, title, seconds=15):
    """A window of the tool with that process number and that title, once it is shown."""
    def dialog():
        return first(windows_of(pid), lambda w: w.get_name() == title and
                     w.get_state_set().contains(Atspi.StateType.SHOWING))

    if not wait_until(lambda: dialog() is not None, seconds):
        return None
    return dialog()


def inside(node, top):
    while node is not None:
        if node == top:
            return True
        node = node.get_parent()
    return False


def focus_told_in(top, since):
    """The object that last told the bus it took the focus after that point, if it is in that
    window: the one a screen reader follows. Item views also mark their current item focused,
    with no focus of their own, so the first focused object in the tree is no answer."""
    for kind, source, detail1, _ in reversed(events[since:]):
        if kind.startswith("object:state-changed:focused") and detail1 == 1:
            try:
                return source if inside(source, top) else None
            except GLib.Error:  # gone since
                return None
    return None


def type_text(text):
    for character in text:
        key(ord(character))


def whole_text_checks(what, node, value):
    """Every way a screen reader reads a field gives its whole text."""
    check(f"{what}: whole text", text_of(node), value)
    runs = set()
    for offset in range(len(value)):
        _, start, end = node.get_attribute_run(offset, False)
        runs.add((start, end))
        _, start, end = node.get_text_attributes(offset)
        runs.add((start, end))
    check(f"{what}: attribute runs", sorted(runs), [(0, len(value))])
    line = node.get_text_at_offset(0, Atspi.TextBoundaryType.LINE_START)
    check(f"{what}: its line", line.content, value)


def on_event(event):
    try:
        events.append((event.type, event.source, event.detail1, event.any_data))
    except Exception:  # an event from an object already gone
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--board", required=True)
    args = parser.parse_args()

    # Listeners first: the tool's bridge sends only the events that someone asked for.
    listener = Atspi.EventListener.new(on_event)
    for kind in ("object:text-changed", "object:text-caret-moved", "object:text-selection-changed",
                 "object:property-change:accessible-value", "object:property-change:accessible-name",
                 "object:selection-changed", "object:state-changed:focused",
                 "object:state-changed:active", "object:state-changed:showing", "focus:"):
        listener.register(kind)

    board = subprocess.Popen([args.board], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    device = board.stdout.readline().split()[0]
    app = subprocess.Popen([args.app, device])
    try:
        frame = tool_window(app.pid)
        if frame is None:
            return 1
        # A click on a caption makes the window the active one, as the user's first click does
        # (there is no window manager to do it); only then is focus reported.
        activate(frame)
        check("the window is active", frame.get_state_set().contains(Atspi.StateType.ACTIVE), True)

        # The lists: the caption as the name, the current item as the text, the next one heard
        # after Down.
        lists = [("Beep Cortesia", ["3. Beep Cortesia"]),
                 ("COR do Rádio RX da Repetidora", ["5. Funcionamento da Repetidora",
                                                    "COR do Rádio RX da Repetidora"]),
                 ("COR do Rádio LINK", ["5. Funcionamento da Repetidora", "COR do Rádio LINK"])]
        for caption, labels in lists:
            node = find(frame, Atspi.Role.COMBO_BOX, caption)
            check(f"list {caption!r} found by its caption", node is not None, True)
            if node is None:
                continue
            check(f"list {caption!r}: labelled by", labels_of(node), sorted(labels))
            items = node.get_child_at_index(0) if node.get_child_count() else None
            check(f"list {caption!r}: keeps its items as children",
                  items is not None and items.get_child_count() > 1, True)
            focus(node)
            before = text_of(node)
            print(f"     {caption!r} on focus: {node.get_role_name()} {node.get_name()!r}, "
                  f"text {before!r}")
            check(f"list {caption!r}: current item as its text", before is not None and before != "", True)
            since = len(events)
            key(DOWN)
            wait_until(lambda: text_of(node) != before, 5)
            after = text_of(node)
            print(f"     {caption!r} after Down: text {after!r}")
            check(f"list {caption!r}: a new item after Down", after is not None and after != before, True)
            inserted = [e[3] for e in heard(node, "object:text-changed:insert", since)]
            check(f"list {caption!r}: the new item was sent as inserted text", after in inserted, True)
            # A screen reader speaks inserted text that is also selected (Orca does).
            chosen = Atspi.Text.get_selection(node, 0) if node.get_n_selections() else None
            check(f"list {caption!r}: the item shows as selected text",
                  chosen and (chosen.start_offset, chosen.end_offset), (0, len(after or "")))
            key(UP)

        # The typed fields: every way of reading the text gives all of it (a screen reader
        # splits the text by its attribute runs), the caption under the password as its
        # description.
        texts = [("Indicativo", "N0CALL", ""),
                 ("Senha Controle Remoto", "6831", "deve ser de 4 números"),
                 ("Tolerância p/ Beep (ms)", "500", "")]
        for caption, value, description in texts:
            node = find(frame, Atspi.Role.TEXT, caption)
            check(f"text {caption!r} found by its caption", node is not None, True)
            if node is None:
                continue
            focus(node)
            whole_text_checks(f"text {caption!r}", node, value)
            check(f"text {caption!r}: description", node.get_description(), description)

        # Qt's own file dialogs: their name field, named by its caption, gives its whole text,
        # the name offered and the name typed.
        dialogs = [("Carregar de Arquivo", LETTER_C, "Selecione um arquivo de configuração existente",
                    "", "Controladora de Repetidora"),
                   ("Salvar em Arquivo", LETTER_S, "Salvar arquivo de configuração", "site.bk",
                    "site.bk")]
        for command, letter, title, typed, value in dialogs:
            find(frame, Atspi.Role.CHECK_BOX, "Ativar Beacon").grab_focus()
            pump(0.5)
            key(LETTER_C, ALT)
            since = len(events)
            key(letter)
            dialog = tool_dialog(app.pid, title)
            check(f"{command!r} opens its dialog", dialog is not None, True)
            if dialog is None:
                continue
            wait_until(lambda: focus_told_in(dialog, since) is not None, 5)
            name = focus_told_in(dialog, since)
            check(f"{command!r}: the focus starts in a text field",
                  name is not None and name.get_role() == Atspi.Role.TEXT
                  and name.get_state_set().contains(Atspi.StateType.FOCUSED), True)
            if name is not None and name.get_role() == Atspi.Role.TEXT:
                print(f"     {command!r}: name field {name.get_name()!r}, text {text_of(name)!r}")
                check(f"{command!r}: the name field is named by its caption",
                      name.get_name().rstrip(":"), "Nome do arquivo")
                type_text(typed)
                wait_until(lambda: text_of(name) == value, 5)
                whole_text_checks(f"{command!r} name field", name, value)
            key(ESCAPE)
            wait_until(lambda: tool_dialog(app.pid, title, 0.1) is None, 5)
            activate(frame)

        # The web link: reached by Tab, pressed by its action.
        link = find(frame, Atspi.Role.LINK, "WWW.VELMORA.EXAMPLE")
        check("web link is a link", link is not None, True)
        if link is not None:
            check("web link: focusable",
                  link.get_state_set().contains(Atspi.StateType.FOCUSABLE), True)
            actions = [link.get_action_name(i) for i in range(link.get_n_actions())]
            check("web link: can be pressed", "Press" in actions, True)

        # The stepped fields: spin buttons with their value and range, heard on each step.
        fields = [("Intervalo mins", 3, 30), ("Tempo MAX de TX, minutos", 1, 9),
                  ("Cooler, segundos (0 = ligado direto)", 0, 999)]
        for caption, low, high in fields:
            node = find(frame, Atspi.Role.SPIN_BUTTON, caption)
            check(f"field {caption!r} is a spin button", node is not None, True)
            if node is None:
                continue
            focus(node)
            start = node.get_current_value()
            since = len(events)
            key(UP)
            wait_until(lambda: node.get_current_value() != start, 5)
            value = node.get_current_value()
            print(f"     {caption!r}: {node.get_role_name()}, value {start:g} -> {value:g} after Up, "
                  f"range {node.get_minimum_value():g}..{node.get_maximum_value():g}")
            check(f"field {caption!r}: one step up", value, min(start + 1, high))
            check(f"field {caption!r}: range", (node.get_minimum_value(), node.get_maximum_value()),
                  (float(low), float(high)))
            check(f"field {caption!r}: text shows the value", text_of(node), str(int(value)))
            check(f"field {caption!r}: the step was heard",
                  len(heard(node, "object:property-change:accessible-value", since)) > 0, True)
            key(DOWN)
            # As a spin button: Page Up steps by ten, Home and End go to the ends.
            steps = [("Page Up", PAGE_UP, min(start + 10, high)), ("Home", HOME, low),
                     ("End", END, high), ("Page Down", PAGE_DOWN, max(high - 10, low))]
            for name, sym, wanted in steps:
                key(sym)
                wait_until(lambda: node.get_current_value() == wanted, 3)
                check(f"field {caption!r}: {name}", node.get_current_value(), float(wanted))
            for _ in range(3):
                key(HOME)
            node.grab_focus()

        # The console: the board's greeting arrives as inserted text; the keys move the caret.
        console = find(frame, Atspi.Role.TEXT, "DEBUG SERIAL")
        check("console found", console is not None, True)
        if console is None:
            return 1
        since = len(events)
        connect = find(frame, Atspi.Role.PUSH_BUTTON, "1. Conectar")
        connect.do_action(0)
        wait_until(lambda: "VELMORA" in text_of(console), 15)
        inserted = "".join(e[3] for e in heard(console, "object:text-changed:insert", since))
        print(f"     console: inserted text heard {inserted[:60]!r}...")
        check("console: the board's text was heard as inserted", "VELMORA" in inserted, True)
        # The read-back's start and end, told as notifications that start showing.
        wait_until(lambda: any(n.startswith("Configurações lidas") for n in notices(since)), 15)
        told = notices(since)
        print(f"     notifications: {told!r}")
        check("the read-back's start was told", "Lendo dados da placa" in told, True)
        check("the read-back's end was told with the call sign",
              any(n.startswith("Configurações lidas da placa. Indicativo ") for n in told), True)
        focus(console)
        # With the focus in the console, the board's new lines are told.
        since = len(events)
        board.stdin.write("announce\n")
        board.stdin.flush()
        wait_until(lambda: any("VELMORA" in n for n in notices(since)), 10)
        told = notices(since)
        print(f"     console's new lines told: {told!r}")
        check("console: new lines told while it has the focus",
              any("VELMORA 1 - Controladora" in n for n in told), True)
        first_line = console.get_text_at_offset(0, Atspi.TextBoundaryType.LINE_START).content
        moves = [
            ("Ctrl+Home", HOME, CONTROL, 0, None),
            ("Right", RIGHT, 0, 1, None),
            ("Shift+End", END, SHIFT, len(first_line.rstrip("\n")), (1, len(first_line.rstrip("\n")))),
            ("Home", HOME, 0, 0, None),
            ("Down", DOWN, 0, len(first_line), None),
            ("Shift+Up", UP, SHIFT, 0, (0, len(first_line))),
            ("Ctrl+End", END, CONTROL, console.get_character_count(), None),
        ]
        for name, sym, mods, caret, selection in moves:
            since = len(events)
            key(sym, mods)
            wait_until(lambda: console.get_caret_offset() == caret, 3)
            got = console.get_caret_offset()
            sel = Atspi.Text.get_selection(console, 0) if console.get_n_selections() else None
            sel = (sel.start_offset, sel.end_offset) if sel else None
            print(f"     console {name}: caret {got}, selection {sel}")
            check(f"console {name}: caret", got, caret)
            check(f"console {name}: selection", sel, selection)
            if caret != 0 or name != "Ctrl+Home":
                check(f"console {name}: caret move heard",
                      len(heard(console, "object:text-caret-moved", since)) > 0, True)
    finally:
        app.terminate()
        app.wait(10)
        board.stdin.write("quit\n")
        board.stdin.close()
        board.wait(10)

    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
