#!/usr/bin/env python3
"""Turns the X server's screen as Xvfb keeps it (-fbdir: an XWD file, 24 or 32 bits a pixel,
true colour) into a PNG, with nothing but Python's own modules.

  xwd_png.py SCREEN.xwd OUT.png [X Y WIDTH HEIGHT]

With X Y WIDTH HEIGHT (a window's place on the screen), only that part, kept within the screen.
"""

import struct
import sys
import zlib


def read_xwd(data, crop=None):
    fields = struct.unpack(">25I", data[:100])
    (header_size, _version, _format, _depth, width, height, _xoffset, byte_order, _unit,
     _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask,
     _bits_per_rgb, _entries, ncolors) = fields[:20]
    if bits_per_pixel not in (24, 32):
        raise ValueError(f"{bits_per_pixel} bits a pixel: only true colour is read")
    start = header_size + 12 * ncolors
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [shift(m) for m in (red_mask, green_mask, blue_mask)]
    left, top, right, bottom = 0, 0, width, height
    if crop:
        x, y, w, h = crop
        left, top = max(0, min(x, width)), max(0, min(y, height))
        right, bottom = max(left, min(x + w, width)), max(top, min(y + h, height))
    rows = []
    for y in range(top, bottom):
        line = data[start + y * bytes_per_line + left * step:start + y * bytes_per_line + right * step]
        row = bytearray(1 + 3 * (right - left))  # the PNG filter byte (none), then R, G, B
        if all(s % 8 == 0 for s in shifts):
            # Whole bytes: each colour is every step-th byte of the line.
            for i, s in enumerate(shifts):
                at = s // 8 if order == "little" else step - 1 - s // 8
                row[1 + i::3] = line[at::step]
        else:
            for x in range(right - left):
                pixel = int.from_bytes(line[x * step:(x + 1) * step], order)
                row[1 + 3 * x:4 + 3 * x] = bytes(((pixel >> s) & 0xFF) for s in shifts)
        rows.append(bytes(row))
    return right - left, bottom - top, b"".join(rows)


def write_png(path, width, height, raw):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    crop = [int(n) for n in sys.argv[3:7]] if len(sys.argv) >= 7 else None
    with open(sys.argv[1], "rb") as f:
        width, height, raw = read_xwd(f.read(), crop)
    write_png(sys.argv[2], width, height, raw)


if __name__ == "__main__":
    main()
