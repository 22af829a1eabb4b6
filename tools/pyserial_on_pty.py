#!/usr/bin/python3
"""pyserial's RFC 2217 server, the example that Debian's python3-serial ships, in front of a
pseudo-terminal (the simulated board's), for the tests.

A pseudo-terminal has no modem lines: the server's raising of DTR and RTS at each connection,
and its polling of CTS and DSR, fail there with ENOTTY and end the connection. Here those ioctls
do nothing and read all lines low, as on a cable that wires none of them; everything else is
pyserial's own code, run as its script.

    pyserial_on_pty.py SERVER-SCRIPT [THE SCRIPT'S ARGUMENTS...]
"""
import errno
import fcntl
import runpy
import sys
import termios
import types

import serial.serialposix as posix

MODEM_LINES = {
    getattr(termios, name, None)
    for name in ("TIOCMBIS", "TIOCMBIC", "TIOCMGET", "TIOCMSET")
} - {None}


def ioctl(fd, request, arg=0, mutate_flag=True):
    try:
        return fcntl.ioctl(fd, request, arg, mutate_flag)
    except OSError as failure:
        if request not in MODEM_LINES or failure.errno not in (errno.ENOTTY, errno.EINVAL):
            raise
        return bytes(len(arg)) if isinstance(arg, (bytes, bytearray)) else 0


wrapped = types.SimpleNamespace(
    **{name: getattr(fcntl, name) for name in dir(fcntl) if not name.startswith("_")})
wrapped.ioctl = ioctl
posix.fcntl = wrapped

script = sys.argv[1]
sys.argv = sys.argv[1:]
runpy.run_path(script, run_name="__main__")
