#!/usr/bin/env python3
"""The host's side of the driver rig: plays the board behind both of the virtual machine's
serial lines and does what the guest's cases ask on the side channel.

It starts one simulated board (tools/fake-board, silent) per line, writes their pseudo-terminals
to --ports for qemu's command line, then connects to qemu's side channel and monitor. The guest
says, one line at a time:

  announce LINE    the board greets now (the guest has seen the tool hold the port)
  received LINE    answer "received " and what the board got since the last question
                   (after a RESET the board greets again by itself, as the real one does)
  unplug           the adapter leaves the USB bus (QMP device_del); answers "done"
  replug           it comes back on the same line (QMP device_add); answers "done"
  result TEXT      a line of the cases' table, written to --results
  file NAME DATA   a file the guest made (DATA: its bytes, gzip, then base64), saved as NAME
                   beside --results (a plain name, nothing else)

LINE is "usb" or "uart". The boards are ended, by their process, when the guest hangs up.
"""

import argparse
import base64
import gzip
import json
import os
import socket
import subprocess
import sys
import threading
import time


class Board:
    def __init__(self, program):
        self.process = subprocess.Popen(
            [program, "--silent"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            text=True, bufsize=1)
        self.path = self.process.stdout.readline().strip()
        self.received = ""
        self.since_reset = ""
        self.lock = threading.Lock()
        threading.Thread(target=self._listen, daemon=True).start()

    def _listen(self):
        for line in self.process.stdout:
            line = line.rstrip("\n")
            for prefix in ("received: ", "received while restarting (a real board loses it): "):
                if line.startswith(prefix):
                    with self.lock:
                        self.received += line[len(prefix):]
                        self.since_reset += line[len(prefix):]
                        reset = "RESET" in self.since_reset
                        if reset:
                            self.since_reset = self.since_reset.split("RESET")[-1]
                    # A board greets again once it has restarted; the silent one is told to.
                    if reset:
                        threading.Timer(0.2, self.command, ["announce"]).start()

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()

    def take(self):
        # What the board printed reaches us a moment after the bytes: the guest asks only once
        # the tool has ended, so a short settling wait is enough.
        time.sleep(0.2)
        with self.lock:
            taken, self.received = self.received, ""
        return taken

    def end(self):
        self.process.terminate()
        self.process.wait(5)


def connect(path, deadline):
    while True:
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(path)
            return s
        except OSError:
            s.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


class Monitor:
    def __init__(self, path, deadline):
        self.sock = connect(path, deadline)
        self.file = self.sock.makefile("rw", encoding="utf-8", newline="\n")
        self.file.readline()  # greeting
        self.run("qmp_capabilities")

    def run(self, command, **arguments):
        self.file.write(json.dumps({"execute": command, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            answer = json.loads(self.file.readline())
            if "return" in answer or "error" in answer:
                return answer

    def wait_event(self, name, timeout):
        self.sock.settimeout(timeout)
        try:
            while True:
                event = json.loads(self.file.readline())
                if event.get("event") == name:
                    return True
        except (socket.timeout, ValueError):
            return False
        finally:
            self.sock.settimeout(None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--board", required=True)
    parser.add_argument("--ports", required=True)
    parser.add_argument("--side", required=True)
    parser.add_argument("--qmp", required=True)
    parser.add_argument("--results", required=True)
    args = parser.parse_args()

    boards = {"usb": Board(args.board), "uart": Board(args.board)}
    try:
        with open(args.ports + ".new", "w") as f:
            f.write(f"{boards['usb'].path} {boards['uart'].path}\n")
        os.rename(args.ports + ".new", args.ports)

        deadline = time.monotonic() + 60
        monitor = Monitor(args.qmp, deadline)
        side = connect(args.side, deadline)
        lines = side.makefile("rw", encoding="utf-8", newline="\n")
        results = open(args.results, "a", buffering=1)
        for line in lines:
            word, _, rest = line.strip().partition(" ")
            if word == "announce" and rest in boards:
                boards[rest].command("announce")
            elif word == "received" and rest in boards:
                lines.write("received " + boards[rest].take() + "\n")
                lines.flush()
            elif word == "unplug":
                monitor.run("device_del", id="adapter")
                gone = monitor.wait_event("DEVICE_DELETED", 10)
                lines.write("done\n" if gone else "failed\n")
                lines.flush()
            elif word == "replug":
                answer = monitor.run("device_add", driver="usb-serial", chardev="usbline",
                                     id="adapter", serial="TARVEK01")
                lines.write("done\n" if "return" in answer else "failed\n")
                lines.flush()
            elif word == "result":
                results.write(rest + "\n")
            # ---- A file from the window's guest (its screen). ----
            elif word == "file":
                name, _, data = rest.partition(" ")
                if name and os.path.basename(name) == name and not name.startswith("."):
                    folder = os.path.dirname(os.path.abspath(args.results))
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(gzip.decompress(base64.b64decode(data)))
                else:
                    print(f"relay: file name refused: {name!r}", file=sys.stderr)
            # ---- End of the window's requests. ----
            elif word:
                print(f"relay: unknown request {line.strip()!r}", file=sys.stderr)
    finally:
        for board in boards.values():
            board.end()


if __name__ == "__main__":
    main()
