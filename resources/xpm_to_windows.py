#!/usr/bin/env python3
"""Turns the program's XPM pictures into the files a Windows resource script takes.

usage: xpm_to_windows.py ico PICTURE.xpm OUT.ico   -- a 16-colour icon; "None" is transparent
       xpm_to_windows.py bmp PICTURE.xpm OUT.bmp   -- a 24-bit bitmap; "None" becomes button face
"""
import struct
import sys

BUTTON_FACE = (0xC0, 0xC0, 0xC0)


def read_xpm(path):
    strings = []
    for line in open(path, encoding="ascii"):
        line = line.strip()
        if line.startswith('"'):
            strings.append(line[1:line.rindex('"')])
    width, height, count, per_pixel = map(int, strings[0].split())
    colours = {}
    for entry in strings[1:1 + count]:
        key, value = entry[:per_pixel], entry.split()[-1]
        colours[key] = None if value == "None" else tuple(int(value[i:i + 2], 16) for i in (1, 3, 5))
    rows = [[colours[row[x * per_pixel:(x + 1) * per_pixel]] for x in range(width)]
            for row in strings[1 + count:1 + count + height]]
    return width, height, rows


def write_ico(path, width, height, rows):
    palette = sorted({c for row in rows for c in row if c is not None})
    palette = (palette + [(0, 0, 0)] * 16)[:16]
    index = {c: i for i, c in enumerate(palette)}
    xor = b""
    for row in reversed(rows):  # bottom-up
        nibbles = [index.get(c, 0) for c in row]
        xor += bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, width, 2))
    mask_stride = ((width + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, c in enumerate(row):
            if c is None:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(line)
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    image = header + colours + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", width, height, 16, 0, 1, 4, len(image), 22)
    open(path, "wb").write(directory + image)


def write_bmp(path, width, height, rows):
    stride = (width * 3 + 3) // 4 * 4
    pixels = b""
    for row in reversed(rows):
        line = b"".join(struct.pack("<BBB", *reversed(c if c is not None else BUTTON_FACE)) for c in row)
        pixels += line + b"\0" * (stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    open(path, "wb").write(struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 54) + info + pixels)


if __name__ == "__main__":
    kind, source, target = sys.argv[1:4]
    (write_ico if kind == "ico" else write_bmp)(target, *read_xpm(source))
