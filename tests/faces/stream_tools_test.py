"""The command line's tools for zlib data inside other files, on the real program (the Linux
build, or the Windows one under Wine): containers made here with Python's zlib scanned and
extracted, a scan agreeing with zlib tried at every offset, --zlib byte for byte Python's zlib
over a grid of settings, and the rows of --offset and --output.

Usage: stream_tools_test.py PROGRAM [PREFIX...]   (e.g. wine zlibcompress-cli.exe)
"""

import ctypes
import ctypes.util
import json
import os
import random
import re
import stat
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import stream_samples  # noqa: E402  (the files a restore refuses, and what it says of each)
import wine_start  # noqa: E402

COMMAND = sys.argv[1:]
# Far past any machine's time for one of these commands, Wine's start included.
DEADLINE = 300


# Under Wine: a prefix of the suite's own (STREAM_TOOLS_WINEPREFIX), so that no other suite's
# end of its wineserver ends these commands, and Wine's own notes kept off standard error,
# which carries the program's lines. Wine run as root says once per run that it may not read
# the drive's volume label, whatever the program does; and a program started as the prefix's
# server ends (Debian's runs it with -p0: it ends with its last program) may be told so in a
# note of Wine's, "wine client error:N: ", while it runs on. What the program does is judged
# by its status, its lines and the files.
WINE_NOTE = re.compile(r'wine: Read access denied for device L"[^"]*", FS volume label and '
                       r'serial are not available\.\n?|wine client error:\d+: [^\n]*\n?')


def run(folder, *arguments):
    environment = dict(os.environ, WINEDEBUG="-all")
    if os.environ.get("STREAM_TOOLS_WINEPREFIX"):
        environment["WINEPREFIX"] = os.environ["STREAM_TOOLS_WINEPREFIX"]

    def start():
        done = subprocess.run(COMMAND + list(arguments), cwd=folder, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=DEADLINE, env=environment)
        result = (done.returncode, done.stdout.decode(errors="replace"),
                  WINE_NOTE.sub("", done.stderr.decode(errors="replace")))
        return (*result, result)

    if not os.environ.get("STREAM_TOOLS_WINEPREFIX"):
        return start()[3]
    return wine_start.started(start)


def setUpModule():
    # A first start that makes Wine's prefix, whose notes on doing so are no case's.
    run(tempfile.gettempdir(), "--version")


WORDS = b"the of and to in is that for it as with was on be by at this which or from max box x".split()


def text(rnd, size):
    out = bytearray()
    while len(out) < size:
        out += rnd.choice(WORDS) + (b"\n" if rnd.random() < 0.1 else b" ")
    return bytes(out[:size])


def deflated(plain, level=6, wbits=15, mem_level=8, strategy=zlib.Z_DEFAULT_STRATEGY, zdict=None):
    if zdict is None:
        c = zlib.compressobj(level, zlib.DEFLATED, wbits, mem_level, strategy)
    else:
        c = zlib.compressobj(level, zlib.DEFLATED, wbits, mem_level, strategy, zdict)
    return c.compress(plain) + c.flush()


def compress2(plain, level):
    """zlib's own compress2(), called in the system's zlib: the stored blocks of level 0 are
    cut where its one call's input and room end, which Python's zlib module does not match."""
    libz = ctypes.CDLL(ctypes.util.find_library("z"))
    size = ctypes.c_ulong(libz.compressBound(ctypes.c_ulong(len(plain))))
    out = ctypes.create_string_buffer(size.value)
    assert libz.compress2(out, ctypes.byref(size), plain, ctypes.c_ulong(len(plain)), level) == 0
    return out.raw[:size.value]


class Container:
    def __init__(self):
        self.data = bytearray()
        self.whole = []  # (offset, plain)

    def add(self, part):
        at = len(self.data)
        self.data += part
        return at

    def stream(self, plain, **settings):
        self.whole.append((self.add(deflated(plain, **settings)), plain))


def containers():
    rnd = random.Random(38)
    rows = []
    c = Container()
    for level in range(10):
        c.add(rnd.randbytes(rnd.randint(1, 5000)) if level % 2 else text(rnd, rnd.randint(1, 5000)))
        c.stream(text(rnd, rnd.randint(100, 20000)), level=level, wbits=9 + level % 7)
    c.add(rnd.randbytes(300))
    rows.append(("streams at random offsets among random and text bytes", c, []))

    c = Container()
    for i in range(4):
        c.stream(text(rnd, 2000 * i))
    rows.append(("streams back to back", c, []))

    c = Container()
    for wbits in range(9, 16):
        c.add(rnd.randbytes(100))
        c.stream(text(rnd, 40000), level=9, wbits=wbits)
    rows.append(("window bits 9 to 15", c, []))

    c = Container()
    c.add(text(rnd, 3000))
    cut = deflated(text(rnd, 50000), 9)
    at = c.add(cut[:len(cut) // 2])
    rows.append(("a stream cut by the file's end", c, [(at, "cut short by the file's end")]))

    c = Container()
    for header in ("789c", "7801", "78da", "785e", "081d", "7820"):
        c.add(bytes.fromhex(header) + rnd.randbytes(200) + bytes.fromhex(header) + text(rnd, 200))
    c.add(bytes.fromhex("789c010500fbff68656c6c6f"))
    rows.append(("headers that pass the check but start no stream", c, []))

    c = Container()
    c.add(rnd.randbytes(500))
    dictionary = text(rnd, 3000)
    at = c.add(deflated(text(rnd, 20000), zdict=dictionary))
    c.add(rnd.randbytes(50))
    c.stream(text(rnd, 3000), level=1)
    rows.append(("a preset dictionary", c,
                 [(at, "needs the preset dictionary 0x%08x" % zlib.adler32(dictionary))]))
    return rows


LINE = re.compile(r"^(?P<file>.*): 0x(?P<offset>[0-9a-f]{8,}): (?P<rest>.*)$")


def scanned(stdout):
    found = []
    for line in stdout.splitlines():
        match = LINE.match(line)
        assert match, line
        found.append((int(match["offset"], 16), match["rest"]))
    return found


def every_offset_tried(data):
    """The reference: zlib at every offset, each stream it restores whole skipped."""
    streams, i = [], 0
    while i < len(data):
        d = zlib.decompressobj()
        try:
            d.decompress(data[i:])
            if d.eof:
                end = len(data) - len(d.unused_data)
                streams.append((i, end))
                i = end
                continue
        except zlib.error:
            pass
        i += 1
    return streams


class StreamTools(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        for name in os.listdir(self.folder):
            path = os.path.join(self.folder, name)
            os.chmod(path, 0o600)
            os.remove(path)
        os.rmdir(self.folder)

    def write(self, name, data, mode=0o644):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)

    def read(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def test_each_container_scanned_and_extracted(self):
        for name, c, broken in containers():
            with self.subTest(name):
                self.write("box.bin", bytes(c.data))
                status, out, err = run(self.folder, "--scan", "box.bin")
                self.assertEqual((status, err), (0, ""))
                found = scanned(out)
                self.assertEqual([at for at, _ in found], [at for at, _ in c.whole])
                for (at, rest), (_, plain) in zip(found, c.whole):
                    self.assertIn("restores to %d bytes" % len(plain), rest)
                    self.assertTrue(rest.endswith("Adler-32 good"), rest)

                status, out, _ = run(self.folder, "--scan", "--all", "box.bin")
                self.assertEqual(status, 0)
                listed = scanned(out)
                extra = [(at, rest) for at, rest in listed if at not in dict(c.whole)]
                self.assertEqual(len(extra), len(broken), out)
                for (at, rest), (want_at, words) in zip(extra, broken):
                    self.assertEqual(at, want_at)
                    self.assertIn(words, rest)

                status, out, err = run(self.folder, "--extract", "box.bin")
                self.assertEqual((status, err), (0, ""))
                names = ["box.bin.%08x" % at for at, _ in c.whole]
                self.assertEqual(out.splitlines(), names)
                self.assertEqual(sorted(os.listdir(self.folder)), sorted(["box.bin"] + names))
                for extracted, (at, plain) in zip(names, c.whole):
                    self.assertEqual(self.read(extracted), plain)
                    self.assertEqual(zlib.decompressobj().decompress(bytes(c.data[at:])), plain)
                    os.remove(os.path.join(self.folder, extracted))

    def test_scan_counts_one_byte_in_the_singular(self):
        for plain, words in ((b"", "restores to 0 bytes,"), (b"x", "restores to 1 byte,"),
                             (b"xy", "restores to 2 bytes,")):
            with self.subTest(plain=plain):
                self.write("one.bin", b"\x00" * 3 + zlib.compress(plain))
                status, out, err = run(self.folder, "--scan", "one.bin")
                self.assertEqual((status, err), (0, ""))
                [(at, rest)] = scanned(out)
                self.assertEqual(at, 3)
                self.assertIn(words, rest)

    def test_scan_agrees_with_zlib_tried_at_every_offset(self):
        rnd = random.Random(1950)
        c = Container()
        for _ in range(40):
            kind = rnd.randrange(3)
            if kind == 0:
                c.add(rnd.randbytes(rnd.randint(1, 8000)))
            elif kind == 1:
                c.add(text(rnd, rnd.randint(1, 8000)))
            else:
                c.stream(text(rnd, rnd.randint(0, 20000)), level=rnd.randint(0, 9),
                         wbits=rnd.randint(9, 15))
        self.write("blob", bytes(c.data))
        reference = every_offset_tried(bytes(c.data))
        self.assertGreater(len(reference), 5)
        status, out, _ = run(self.folder, "--scan", "--json", "blob")
        self.assertEqual(status, 0)
        objects = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([(o["offset"], o["end"]) for o in objects], reference)
        self.assertEqual(set(objects[0]), {
            "file", "offset", "kind", "header", "window", "level_hint", "dictionary",
            "compressed", "restored", "adler32", "adler32_ok", "end", "trailing", "damage",
            "made_by"})
        # Each object is what --info says of the stream at its offset, with the offset.
        for o in objects[:4]:
            status, out, _ = run(self.folder, "--info", "--json", "--offset", str(o["offset"]),
                                 "blob")
            self.assertEqual(status, 0)
            self.assertEqual(json.loads(out), {k: v for k, v in o.items() if k != "offset"})
        # made_by as --info finds it: settings that give the stream's very bytes.
        strategies = {"default": zlib.Z_DEFAULT_STRATEGY, "filtered": zlib.Z_FILTERED,
                      "huffman": zlib.Z_HUFFMAN_ONLY, "rle": zlib.Z_RLE,
                      "fixed": zlib.Z_FIXED}
        plains = dict(c.whole)
        for o in objects:
            made_by = o["made_by"]
            stream = bytes(c.data[o["offset"]:o["end"]])
            self.assertEqual((o["kind"], o["restored"], o["adler32_ok"], o["damage"]),
                             ("zlib", len(plains[o["offset"]]), True, None))
            self.assertEqual(o["trailing"], len(c.data) - o["end"])
            if made_by["level"] == 0:
                self.assertEqual(compress2(plains[o["offset"]], 0)[2:], stream[2:])
                continue
            self.assertEqual(deflated(plains[o["offset"]], made_by["level"],
                                      made_by["window_bits"], made_by["mem_level"],
                                      strategies[made_by["strategy"]]), stream)

    def test_exact_zlib_is_pythons_zlib_byte_for_byte(self):
        plain = text(random.Random(6), 300000) + random.Random(7).randbytes(20000)
        self.write("plain", plain)
        strategies = {"default": zlib.Z_DEFAULT_STRATEGY, "filtered": zlib.Z_FILTERED,
                      "huffman": zlib.Z_HUFFMAN_ONLY, "rle": zlib.Z_RLE, "fixed": zlib.Z_FIXED}
        for level in range(10):
            with self.subTest(level=level):
                status, _, err = run(self.folder, "--compress", "--zlib", "--level", str(level),
                                     "-o", "out.z", "plain")
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(self.read("out.z"), compress2(plain, level))
        grid = [(6, mem, 15, "default") for mem in (1, 5, 9)]
        grid += [(level, 8, wbits, "default") for level, wbits in ((1, 9), (6, 12), (9, 10))]
        grid += [(level, 8, 15, name) for level, name in
                 ((6, "filtered"), (6, "huffman"), (6, "rle"), (9, "fixed"), (1, "rle"))]
        grid += [(3, 2, 11, "filtered")]
        for level, mem, wbits, name in grid:
            with self.subTest(level=level, mem_level=mem, window_bits=wbits, strategy=name):
                status, _, err = run(self.folder, "--compress", "--zlib", "-%d" % level,
                                     "--mem-level", str(mem), "--window-bits", str(wbits),
                                     "--strategy", name, "-o", "out.z", "plain")
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(self.read("out.z"),
                                 deflated(plain, level, wbits, mem, strategies[name]))
        status, _, _ = run(self.folder, "--compress", "--zlib", "plain")
        self.assertEqual(status, 0)
        self.assertEqual(self.read("plain.zip"), compress2(plain, 6))

    def test_levels_zero_to_nine_write_zlibs_headers(self):
        plain = text(random.Random(12), 3 << 20)
        self.write("plain", plain)
        for level in range(10):
            for option in (["--level", str(level)], ["-%d" % level]):
                with self.subTest(option=option):
                    status, _, err = run(self.folder, "--compress", *option, "plain")
                    self.assertEqual((status, err), (0, ""))
                    made = self.read("plain.zip")
                    self.assertEqual(made[:2], compress2(b"", level)[:2])
                    self.assertEqual(zlib.decompress(made), plain)

    def test_offset_and_output(self):
        rnd = random.Random(9)
        plain = text(rnd, 50000)
        prefix = rnd.randbytes(1234)
        self.write("game.pak", prefix + deflated(plain, 9) + rnd.randbytes(99))
        self.write("object", zlib.compress(plain))
        rows = [
            # arguments, status, files afterwards with their contents (None: as before)
            (["--uncompress", "--offset", "1234", "game.pak"], 0, {"game.pak.000004d2": plain}),
            (["--uncompress", "--offset", "0x4d2", "-o", "raw", "game.pak"], 0, {"raw": plain}),
            (["--uncompress", "-o", "object.raw", "object"], 0, {"object.raw": plain}),
            (["--uncompress", "--output=o2", "object"], 0, {"o2": plain}),
            (["--extract", "--offset", "1234", "-o", "x", "game.pak"], 0, {"x": plain}),
            (["--test", "--offset", "1234", "game.pak"], 0, {}),
            (["--test", "--offset", "1235", "game.pak"], 1, {}),
            (["--compress", "-o", "c.z", "object.raw"], 0, {}),
            (["--uncompress", "-o", "a", "object", "game.pak"], 2, {}),
            (["--scan", "--offset", "3", "game.pak"], 2, {}),
            (["--offset", "x", "--test", "game.pak"], 2, {}),
            (["--compress", "--level", "10", "object"], 2, {}),
        ]
        for arguments, want, files in rows:
            with self.subTest(" ".join(arguments)):
                before = set(os.listdir(self.folder))
                status, out, err = run(self.folder, *arguments)
                self.assertEqual(status, want, err)
                if want == 1:
                    self.assertIn("data error", err)
                new = set(os.listdir(self.folder)) - before
                if arguments[0] != "--compress" or want != 0:
                    self.assertEqual(new, set(files))
                for name, content in files.items():
                    self.assertEqual(self.read(name), content)
        self.assertEqual(zlib.decompress(self.read("c.z")), plain)
        # Past the file's end: one failure, in the same words on every command, and no file.
        size = len(self.read("game.pak"))
        for offset in (size + 1, 99999999):
            said = "offset %d is past the end of game.pak (%d bytes)\n" % (offset, size)
            for arguments, failed in (
                    (["--info"], "game.pak"), (["--uncompress"], "game.pak"),
                    (["--test"], "game.pak"), (["--extract"], "game.pak"),
                    (["--uncompress", "--stdout"], "game.pak"),
                    (["--compress", "-o", "l.z", "--like"], "object")):
                with self.subTest(arguments=arguments, offset=offset):
                    before = set(os.listdir(self.folder))
                    status, out, err = run(self.folder, *arguments, "game.pak", "--offset",
                                           str(offset), *(["object"] if failed == "object" else []))
                    self.assertEqual((status, out, err), (1, "", "zlibcompress: %s: %s" % (failed, said)))
                    self.assertEqual(set(os.listdir(self.folder)), before)
        # At the very end the file holds nothing there.
        status, out, _ = run(self.folder, "--info", "--json", "--offset", str(size), "game.pak")
        self.assertEqual((status, json.loads(out)["kind"]), (0, "empty"))

    def test_a_stream_that_does_not_restore_is_explained_as_a_file_is(self):
        """At an offset, the samples a restore refuses say what --uncompress says of each
        alone, their bytes counted from the file's start: --test on every kind, the other
        commands on one, and a result named (the file read from its start)."""
        prefix = b"PAK\0" * 300
        at = str(len(prefix))
        rows = []
        for name, data, _, line, status, _ in stream_samples.samples():
            if status != 1:
                continue
            self.write(name, prefix + data)
            moved = re.sub(r"at byte (\d+)", lambda m: "at byte %d" % (int(m[1]) + len(prefix)), line)
            rows.append((["--test", "--offset", at, name], moved))
            if name == "damaged.zip":
                rows += [(["--uncompress", "--offset", at, name], moved),
                         (["--uncompress", "--offset", at, "--stdout", name], moved),
                         (["--extract", "--offset", at, name], moved),
                         (["--extract", "--offset", at, "-o", "x", name], moved)]
                self.write("alone.zip", data)
                rows.append((["--uncompress", "-o", "x", "alone.zip"], line.replace(name, "alone.zip")))
        self.assertGreater(len(rows), 15)
        for arguments, line in rows:
            with self.subTest(" ".join(arguments)):
                before = set(os.listdir(self.folder))
                status, out, err = run(self.folder, *arguments)
                self.assertEqual((status, err), (1, line + "\n"))
                self.assertEqual(set(os.listdir(self.folder)), before)

    def test_extract_keeps_every_promise(self):
        rnd = random.Random(10)
        first, second = text(rnd, 4000), text(rnd, 6000)
        c = Container()
        c.add(rnd.randbytes(10))
        c.stream(first)
        c.add(rnd.randbytes(10))
        c.stream(second)
        self.write("box", bytes(c.data))
        names = ["box.%08x" % at for at, _ in c.whole]
        # The first destination read-only: refused before it is written, the second written.
        self.write(names[0], b"keep", 0o444)
        status, out, err = run(self.folder, "--extract", "box")
        if os.geteuid() != 0 or len(COMMAND) > 1:
            self.assertEqual(status, 1)
            self.assertEqual(len(err.splitlines()), 1)
            self.assertIn(names[0] + ": Cannot create file", err)
            self.assertEqual(self.read(names[0]), b"keep")
        self.assertEqual(self.read(names[1]), second)
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(["box"] + names))
        # A complete file replaces an older one.
        self.write(names[1], b"older")
        status, _, _ = run(self.folder, "--extract", "--offset", str(c.whole[1][0]), "box")
        self.assertEqual(status, 0)
        self.assertEqual(self.read(names[1]), second)

    @unittest.skipUnless(os.geteuid() == 0 and "wine" not in COMMAND[0],
                         "needs root, and the user nobody to plant files (Linux)")
    def test_extract_as_root_in_a_shared_folder_refuses_what_another_user_planted(self):
        """The extracted names are known beforehand, so another user can plant them: in a
        sticky, world-writable folder, their link is refused and what it points to stays."""
        rnd = random.Random(13)
        first, second = text(rnd, 3000), text(rnd, 5000)
        shared = os.path.join(self.folder, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        c = Container()
        c.stream(first)
        c.add(rnd.randbytes(20))
        c.stream(second)
        with open(os.path.join(shared, "box"), "wb") as f:
            f.write(bytes(c.data))
        victim = os.path.join(self.folder, "victim")
        self.write("victim", b"root's own")
        names = ["box.%08x" % at for at, _ in c.whole]
        planted = subprocess.run(["runuser", "-u", "nobody", "--", "ln", "-s", victim, names[0]],
                                 cwd=shared, capture_output=True, timeout=DEADLINE)
        self.assertEqual(planted.returncode, 0, planted.stderr)
        status, out, err = run(shared, "--extract", "box")
        self.assertEqual(status, 1)
        self.assertEqual(err, "zlibcompress: %s: Cannot create file \"%s\". Permission denied.\n"
                         % (names[0], os.path.join(shared, names[0])))
        self.assertEqual(self.read("victim"), b"root's own")
        self.assertTrue(os.path.islink(os.path.join(shared, names[0])))
        with open(os.path.join(shared, names[1]), "rb") as f:
            self.assertEqual(f.read(), second)
        self.assertEqual(sorted(os.listdir(shared)), sorted(["box"] + names))
        for name in os.listdir(shared):
            os.remove(os.path.join(shared, name))
        os.rmdir(shared)

    def test_like_gives_the_originals_own_bytes(self):
        rnd = random.Random(11)
        plain = text(rnd, 120000)
        grid = [(6, 8, 15, zlib.Z_DEFAULT_STRATEGY), (9, 8, 15, zlib.Z_DEFAULT_STRATEGY),
                (1, 8, 15, zlib.Z_DEFAULT_STRATEGY), (4, 9, 12, zlib.Z_DEFAULT_STRATEGY),
                (6, 1, 15, zlib.Z_DEFAULT_STRATEGY), (9, 8, 9, zlib.Z_FILTERED),
                (6, 8, 15, zlib.Z_RLE), (6, 8, 15, zlib.Z_HUFFMAN_ONLY), (6, 8, 15, zlib.Z_FIXED)]
        self.write("plain", plain)
        for level, mem, wbits, strategy in grid:
            with self.subTest(level=level, mem_level=mem, window_bits=wbits, strategy=strategy):
                original = deflated(plain, level, wbits, mem, strategy)
                prefix = rnd.randbytes(777)
                self.write("game.pak", prefix + original + rnd.randbytes(50))
                status, _, err = run(self.folder, "--compress", "--like", "game.pak", "--offset",
                                     str(len(prefix)), "-o", "new.z", "plain")
                self.assertEqual(status, 0, err)
                self.assertEqual(self.read("new.z"), original)
                names = {0: "default", 1: "filtered", 2: "huffman", 3: "rle", 4: "fixed"}
                # Where two strategies make the same bytes (RLE and Huffman-only on text
                # without runs), either is the answer.
                same = "|".join(names[other] for other in names
                                if deflated(plain, level, wbits, mem, other) == original)
                self.assertRegex(err, "^zlibcompress: plain: like game.pak at 0x%08x: level %d, "
                                 "mem-level %d, window-bits %d, strategy (%s): %d bytes against "
                                 "the original's %d, fits\n$" % (
                                     len(prefix), level, mem, wbits, same, len(original),
                                     len(original)))
        # Stored blocks of 3 and 2 bytes: zlib would store the 5 bytes in one.
        five = b"hello"
        made_elsewhere = (bytes.fromhex("7801" "000300fcff") + five[:3] + bytes.fromhex("010200fdff")
                          + five[3:] + zlib.adler32(five).to_bytes(4, "big"))
        self.assertEqual(zlib.decompress(made_elsewhere), five)
        self.write("other.z", made_elsewhere)
        self.write("five", five)
        status, out, err = run(self.folder, "--compress", "--like", "other.z", "five")
        self.assertEqual(status, 1)
        self.assertEqual(err.splitlines(), [
            "zlibcompress: five: not compressed: other.z was made by no setting of this zlib "
            "(another encoder)"])
        self.assertNotIn("five.zip", os.listdir(self.folder))
        # A stream that needs a preset dictionary is said to, as --info says it.
        dictionary = b"the of and to in"
        self.write("dict.z", deflated(five * 50, zdict=dictionary))
        status, out, err = run(self.folder, "--compress", "--like", "dict.z", "five")
        self.assertEqual((status, err), (1, "zlibcompress: five: not compressed: dict.z needs the "
                                            "preset dictionary 0x%08x\n" % zlib.adler32(dictionary)))
        self.assertNotIn("five.zip", os.listdir(self.folder))

    def test_like_on_raw_deflate_writes_raw_deflate(self):
        """A ZIP entry's data and a bare raw deflate file have no zlib header: what --like
        writes for them must have none either, or it would not go back in their place."""
        import io
        import struct
        import zipfile
        plain = text(random.Random(14), 90000)
        self.write("text.txt", plain)
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("text.txt", plain)
        archive = archive.getvalue()
        self.write("real.zip", archive)
        name_length, extra_length = struct.unpack("<HH", archive[26:30])
        at = 30 + name_length + extra_length
        entry_size = struct.unpack("<I", archive[18:22])[0]
        self.write("raw.deflate", deflated(plain, 9, -12))
        rows = [
            # original and its offset, the deflate bytes it holds, the window bits found
            ("real.zip", at, archive[at:at + entry_size], 15),
            ("raw.deflate", None, deflated(plain, 9, -12), 12),
        ]
        for original, offset, stream, wbits in rows:
            with self.subTest(original):
                where = ["--offset", str(offset)] if offset is not None else []
                status, _, err = run(self.folder, "--compress", "--like", original, *where,
                                     "-o", "x9", "text.txt")
                self.assertEqual(status, 0, err)
                self.assertEqual(self.read("x9"), stream)
                self.assertRegex(err, r"^zlibcompress: text.txt: like %s.*: level \d, "
                                 r"mem-level 8, window-bits %d, strategy \w+, raw deflate: "
                                 r"%d bytes against the original's %d, fits\n$"
                                 % (re.escape(original), wbits, len(stream), len(stream)))

    def test_modders_round_trip_on_a_png(self):
        """Scan, extract, edit, compress --like, and the new stream put back in its place."""
        import struct
        width, height = 64, 48
        pixels = b"".join(b"\x00" + bytes((x * 7 + y * 3) & 255 for x in range(width * 3))
                          for y in range(height))

        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data
                    + struct.pack(">I", zlib.crc32(kind + data)))

        def png(idat):
            return (b"\x89PNG\r\n\x1a\n"
                    + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", idat) + chunk(b"IEND", b""))

        original = zlib.compress(pixels, 9)
        self.write("sprite.png", png(original))
        status, out, _ = run(self.folder, "--scan", "sprite.png")
        self.assertEqual(status, 0)
        [(offset, rest)] = scanned(out)
        self.assertEqual(offset, 41)  # signature 8, IHDR 25, IDAT's length and type 8
        status, out, _ = run(self.folder, "--extract", "sprite.png")
        self.assertEqual(out, "sprite.png.%08x\n" % offset)
        edited = bytearray(self.read("sprite.png.%08x" % offset))
        self.assertEqual(bytes(edited), pixels)
        edited[1 + 10 * 3] = 255  # one red pixel in the first row
        self.write("sprite.raw", bytes(edited))
        status, _, err = run(self.folder, "--compress", "--like", "sprite.png", "--offset",
                             "0x%x" % offset, "-o", "sprite.idat", "sprite.raw")
        self.assertEqual(status, 0, err)
        self.assertIn("like sprite.png at 0x00000029: level 9, mem-level 8, window-bits 15, "
                      "strategy default", err)
        new = self.read("sprite.idat")
        self.assertEqual(new, zlib.compress(bytes(edited), 9))
        self.write("sprite-edited.png", png(new))
        status, out, _ = run(self.folder, "--scan", "sprite-edited.png")
        self.assertEqual([at for at, _ in scanned(out)], [41])
        self.assertEqual(zlib.decompress(self.read("sprite-edited.png")[41:41 + len(new)]),
                         bytes(edited))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
