#!/usr/bin/env python3
"""Packs the rendered pictures into the files a Windows resource script takes.

usage: png_to_windows.py ico OUT.ico ICON-16.png ICON-24.png ...  -- one icon with every size
       png_to_windows.py bmp OUT.bmp STRIP.png   -- a 32-bit bitmap that keeps the alpha
"""
import struct
import sys
import zlib

def png_size(data):
    return struct.unpack(">II", data[16:24])


def write_ico(path, pngs):
    # Windows reads PNG data inside an icon directly, at every size; a size of 256 is
    # written as 0 in the directory.
    images = [open(p, "rb").read() for p in pngs]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for image in images:
        width, height = png_size(image)
        directory += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32,
                                 len(image), offset)
        offset += len(image)
    open(path, "wb").write(directory + b"".join(images))


def read_rgba(path):
    """The pixels of an 8-bit RGBA, non-interlaced PNG (what rsvg-convert writes)."""
    data = open(path, "rb").read()
    width, height = png_size(data)
    assert data[24:29] == bytes([8, 6, 0, 0, 0]), "8-bit RGBA, not interlaced"
    chunks, at = b"", 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            chunks += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(chunks)
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - 4] if x >= 4 else 0
            up = previous[x]
            corner = previous[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[x] = (line[x] + predictor) & 0xFF
        rows.append(line)
        previous = line
    return width, height, rows


def write_bmp(path, png):
    # Blue, green, red and alpha, not premultiplied, rows bottom-up: the program makes an icon
    # of it, which the system draws with its transparency.
    width, height, rows = read_rgba(png)
    pixels = b""
    for row in reversed(rows):
        for x in range(width):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += struct.pack("<BBBB", b, g, r, a)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, len(pixels), 2835, 2835, 0, 0)
    open(path, "wb").write(struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 54) + info + pixels)


if __name__ == "__main__":
    kind, target, sources = sys.argv[1], sys.argv[2], sys.argv[3:]
    if kind == "ico":
        write_ico(target, sources)
    else:
        write_bmp(target, sources[0])
