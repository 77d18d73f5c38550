#!/usr/bin/env python3
"""Files of every kind a person hands the program, made with Python's zlib, gzip and zipfile,
with what --info --json and --uncompress must say of each, worked out here from Python's own
knowledge of them (zlib's stopping point on a damaged copy is found by feeding zlib one byte
at a time).

  stream_samples.py make DIR    writes the samples into DIR and prints, one line each,
                                NAME<TAB>the line --uncompress NAME writes on standard error
                                ("" when none) <TAB>its exit status
  stream_samples.py check DIR   reads --info --json lines for the samples on standard input
                                and prints every difference from the expected objects; exits
                                1 on any. made_by is checked by recompressing the restored
                                bytes with the settings it names, which must give the very
                                stream; samples no single zlib call made must have null.
"""
import gzip
import io
import json
import struct
import sys
import zipfile
import zlib
from pathlib import Path

STRATEGIES = {"default": zlib.Z_DEFAULT_STRATEGY, "filtered": zlib.Z_FILTERED,
              "huffman": zlib.Z_HUFFMAN_ONLY, "rle": zlib.Z_RLE, "fixed": zlib.Z_FIXED}


def text(size, seed):
    words = [b"zlib", b"stream", b"header", b"deflate", b"window", b"block", b"the", b"of",
             b"data", b"restored", b"bytes", b"Adler", b"checksum", b"file", b"archive"]
    out, state = bytearray(), seed
    while len(out) < size:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out += words[state % len(words)] + (b"\n" if state % 11 == 0 else b" ")
    return bytes(out[:size])


def deflate(data, level=6, wbits=15, mem=8, strategy=zlib.Z_DEFAULT_STRATEGY, zdict=None):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, mem, strategy, **({"zdict": zdict} if zdict else {}))
    return c.compress(data) + c.flush()


def png(width, height):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + bytes((x * 7 + y * 3) & 0xFF for x in range(width * 3)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def pdf():
    content = zlib.compress(b"BT /F1 12 Tf 72 712 Td (what is in this file) Tj ET")
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
               b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream"]
    out, offsets = bytearray(b"%PDF-1.4\n"), []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def zlib_stop(data, wbits=15):
    """Where zlib fed one byte at a time fails: (offset, bytes the ones before restore to)."""
    d = zlib.decompressobj(wbits)
    for at in range(len(data)):
        try:
            d.decompress(data[at:at + 1])
        except zlib.error:
            return at, len(zlib.decompressobj(wbits).decompress(data[:at]))
        if d.eof:
            return None, None
    return None, None


def null_object(name, kind):
    return {"file": name, "kind": kind, "header": None, "window": None, "level_hint": None,
            "dictionary": None, "compressed": None, "restored": None, "adler32": None,
            "adler32_ok": None, "end": None, "trailing": None, "damage": None, "made_by": None}


LEVEL_HINTS = ["fastest", "fast", "default", "max"]


def zlib_object(name, stream, plain, trailing=b""):
    o = null_object(name, "zlib")
    o.update(header=stream[:2].hex(), window=1 << ((stream[0] >> 4) + 8),
             level_hint=LEVEL_HINTS[stream[1] >> 6], compressed=len(stream), restored=len(plain),
             adler32=stream[-4:].hex(), adler32_ok=zlib.adler32(plain) == int.from_bytes(stream[-4:], "big"),
             end=len(stream), trailing=len(trailing))
    return o


def samples():
    """(name, bytes, expected object, expected --uncompress line, its status, made by zlib)."""
    plain = text(120_000, 1)
    short = text(9_000, 2)
    made = []

    def add(name, data, expected, line="", status=1, by_zlib=False):
        made.append((name, data, expected, line, status, by_zlib))

    stream = deflate(plain)
    add("zlib.zip", stream, zlib_object("zlib.zip", stream, plain), status=0, by_zlib=True)
    stream = deflate(short, level=9)
    add("max.zip", stream, zlib_object("max.zip", stream, short), status=0, by_zlib=True)
    stream = deflate(short, level=1, wbits=9, mem=1, strategy=zlib.Z_FILTERED)
    add("window9.zip", stream, zlib_object("window9.zip", stream, short), status=0, by_zlib=True)
    stream = deflate(plain, level=4, wbits=12, mem=9, strategy=zlib.Z_RLE)
    add("rle12.zip", stream, zlib_object("rle12.zip", stream, plain), status=0, by_zlib=True)

    stream = deflate(short)
    o = zlib_object("trailing.zip", stream, short, b"t" * 412)
    add("trailing.zip", stream + b"t" * 412, o, "zlibcompress: trailing.zip: 412 bytes after the stream were ignored",
        status=0, by_zlib=True)

    dictionary = b"zlib stream header deflate window"
    stream = deflate(short, zdict=dictionary)
    o = null_object("dict.zip", "zlib")
    o.update(header=stream[:2].hex(), window=32768, level_hint="default", dictionary="%08x" % zlib.adler32(dictionary))
    add("dict.zip", stream, o, "zlibcompress: dict.zip: need dictionary. (needs the preset dictionary 0x%08x)"
        % zlib.adler32(dictionary))

    stream = bytearray(deflate(plain))
    stream[-1] ^= 0x01
    o = zlib_object("badadler.zip", bytes(stream), plain)
    o.update(damage={"at": len(stream) - 1, "restored": len(plain), "verdict": "data error"})
    add("badadler.zip", bytes(stream), o,
        "zlibcompress: badadler.zip: data error. (wrong Adler-32 at byte %d, after %d bytes restored)"
        % (len(stream) - 1, len(plain)))

    # Deflate data of text is resilient: most flips restore other bytes, caught only by the
    # Adler-32. These two break the data itself.
    for name, offset, damage in (("damaged.zip", 5000, b"\xff" * 8), ("damaged-early.zip", 40, b"\x00")):
        stream = bytearray(deflate(plain))
        stream[offset:offset + len(damage)] = damage
        at, restored = zlib_stop(bytes(stream))
        assert at is not None and at < len(stream) - 4, name
        o = null_object(name, "zlib")
        o.update(header="789c", window=32768, level_hint="default",
                 damage={"at": at, "restored": restored, "verdict": "data error"})
        add(name, bytes(stream), o,
            "zlibcompress: %s: data error. (damaged at byte %d, after %d bytes restored)" % (name, at, restored))

    stream = deflate(plain)
    cut = stream[:len(stream) // 2]
    restored = len(zlib.decompressobj().decompress(cut))
    o = null_object("cut.zip", "zlib")
    o.update(header="789c", window=32768, level_hint="default",
             damage={"at": len(cut), "restored": restored, "verdict": "unexpected end of data"})
    add("cut.zip", cut, o, "zlibcompress: cut.zip: unexpected end of data. (cut short after %d bytes restored)" % restored)

    data = gzip.compress(plain, mtime=0)
    o = null_object("gzip.zip", "gzip")
    o.update(compressed=len(data), restored=len(plain), end=len(data), trailing=0)
    add("gzip.zip", data, o, "zlibcompress: gzip.zip: data error. (a gzip file, not a zlib stream)")

    # A wrong CRC-32, then a wrong ISIZE: the member ends past both all the same.
    for name, flipped, check in (("badcrc-gzip.zip", 8, "CRC-32"), ("badisize-gzip.zip", 4, "ISIZE")):
        data = bytearray(gzip.compress(short, mtime=0))
        data[-flipped] ^= 0x01
        at, restored = zlib_stop(bytes(data), 31)
        o = null_object(name, "gzip")
        o.update(compressed=len(data), restored=len(short), end=len(data), trailing=0,
                 damage={"at": at, "restored": restored, "verdict": "data error"})
        add(name, bytes(data), o, "zlibcompress: %s: data error. (a gzip file, not a zlib stream)" % name)

    first = gzip.compress(short, mtime=0)
    data = first + gzip.compress(plain, mtime=0)
    o = null_object("members-gzip.zip", "gzip")
    o.update(compressed=len(first), restored=len(short), end=len(first), trailing=len(data) - len(first))
    add("members-gzip.zip", data, o, "zlibcompress: members-gzip.zip: data error. (a gzip file, not a zlib stream)")

    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("notes.txt", plain)
    add("archive.zip", archive.getvalue(), null_object("archive.zip", "zip"),
        "zlibcompress: archive.zip: data error. (a ZIP archive, not a zlib stream)")

    data = deflate(plain, wbits=-15)
    o = null_object("raw.zip", "raw-deflate")
    o.update(compressed=len(data), restored=len(plain), end=len(data), trailing=0)
    add("raw.zip", data, o, "zlibcompress: raw.zip: data error. (no zlib header: raw deflate data)", by_zlib=True)

    add("empty.zip", b"", null_object("empty.zip", "empty"),
        "zlibcompress: empty.zip: unexpected end of data. (empty file)")
    add("text.zip", plain, null_object("text.zip", "unknown"), "zlibcompress: text.zip: data error. (no zlib header)")
    add("png.zip", png(40, 30), null_object("png.zip", "unknown"), "zlibcompress: png.zip: data error. (no zlib header)")
    add("pdf.zip", pdf(), null_object("pdf.zip", "unknown"), "zlibcompress: pdf.zip: data error. (no zlib header)")
    add("offset.zip", b"JUNK" + deflate(short), null_object("offset.zip", "unknown"),
        "zlibcompress: offset.zip: data error. (no zlib header)")
    return made


def check(folder, lines):
    expected = {name: (data, o, by_zlib) for name, data, o, _, _, by_zlib in samples()}
    problems, seen = [], set()
    for line in lines:
        got = json.loads(line)
        name = got.get("file")
        if name not in expected:
            problems.append("an object for no sample: %r" % line)
            continue
        seen.add(name)
        data, want, by_zlib = expected[name]
        if list(got) != list(want):
            problems.append("%s: keys %s, expected %s" % (name, list(got), list(want)))
        for key in want:
            if key != "made_by" and got.get(key) != want[key]:
                problems.append("%s: %s is %r, expected %r" % (name, key, got.get(key), want[key]))
        made_by = got.get("made_by")
        if not by_zlib:
            if made_by is not None:
                problems.append("%s: made_by %r, expected null" % (name, made_by))
            continue
        if made_by is None:
            problems.append("%s: made_by null, but zlib made it" % name)
            continue
        raw = want["kind"] == "raw-deflate"
        plain = zlib.decompress(data, -15 if raw else 15)
        again = deflate(plain, made_by["level"], -made_by["window_bits"] if raw else made_by["window_bits"],
                        made_by["mem_level"], STRATEGIES[made_by["strategy"]])
        if again != data[:len(again)] or len(again) != want["compressed"]:
            problems.append("%s: made_by %r does not reproduce the stream" % (name, made_by))
    for name in set(expected) - seen:
        problems.append("%s: no object" % name)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


def main():
    command, folder = sys.argv[1], Path(sys.argv[2])
    if command == "make":
        for name, data, _, line, status, _ in samples():
            (folder / name).write_bytes(data)
            print("%s\t%s\t%d" % (name, line, status))
        return 0
    return check(folder, [line for line in sys.stdin.read().splitlines() if line.strip()])


if __name__ == "__main__":
    sys.exit(main())
