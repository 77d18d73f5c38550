"""The Linux program and its window's module: the program links no Qt library and its command
line loads none; a copy of the program alone (no module beside it) still compresses and
restores, and says in one line, with status 1, that it cannot open a window; the module is
found from the program's own file only (through a link to it, but never from the current
folder or the library path), and only where no other user may have put it.

Usage: window_module_test.py PROGRAM MODULE
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

PROGRAM, MODULE = sys.argv[1:3]
# Far past any machine's time for one of these commands.
DEADLINE = 300
# Every way the window could find a screen, left out: where the module loads, it then says
# that there is no display and ends, rather than wait in a window.
DISPLAY_SETTINGS = ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")
MISSING_LINE = re.compile(r"zlibcompress: cannot load its window \(.*zlibcompress-window\.so.*\)")
NO_DISPLAY_LINE = "zlibcompress: no display to show its window on (DISPLAY is not set)"


def run(program, *arguments, cwd=None, extra=None, headless=True):
    environment = {k: v for k, v in os.environ.items() if not headless or k not in DISPLAY_SETTINGS}
    environment.update(extra or {})
    done = subprocess.run([program, *arguments], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=DEADLINE, env=environment)
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


def needed(elf):
    """The libraries an ELF file's dynamic section names as NEEDED."""
    dynamic = subprocess.run(["readelf", "--dynamic", "--wide", elf], capture_output=True,
                             text=True, timeout=DEADLINE, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


def loaded_libraries(program, *arguments, **options):
    """The shared objects the dynamic loader opens for a run, as its own record says."""
    status, _, err = run(program, *arguments, extra={"LD_DEBUG": "files"}, **options)
    return status, err, set(re.findall(r"file=(\S+)\s+\[0\];\s+(?:needed|dynamically loaded) by", err))


class Linking(unittest.TestCase):
    def test_the_program_needs_no_qt_library_and_the_module_needs_qt_widgets(self):
        program = needed(PROGRAM)
        self.assertTrue(program, "readelf found no NEEDED entry in the program")
        self.assertEqual([lib for lib in program if "Qt" in lib], [], program)
        self.assertIn("libQt6Widgets.so.6", needed(MODULE))

    def test_the_command_line_loads_no_qt_and_the_window_does(self):
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "notes.txt")
            with open(source, "wb") as out:
                out.write(b"a line of text\n" * 5000)
            for arguments in (["--version"], ["--help"], ["--compress", source],
                              ["--test", source + ".zip"], ["--info", source + ".zip"]):
                status, err, libraries = loaded_libraries(PROGRAM, *arguments)
                self.assertEqual(status, 0, f"{arguments}: {err[-2000:]}")
                self.assertTrue(any("libz.so" in lib for lib in libraries),
                                f"{arguments}: the loader's record names no library: {err[-2000:]}")
                self.assertEqual([lib for lib in libraries if "Qt" in lib or "window" in lib], [],
                                 arguments)
            # The window's start loads the module and Qt, and finds no display.
            status, err, libraries = loaded_libraries(PROGRAM)
            self.assertEqual(status, 1)
            self.assertIn(NO_DISPLAY_LINE, err)
            self.assertTrue(any(lib.endswith("zlibcompress-window.so") for lib in libraries))
            self.assertTrue(any("libQt6Widgets" in lib for lib in libraries))


class ProgramAlone(unittest.TestCase):
    """A copy of the program in a folder of its own, with no module beside it."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.program = os.path.join(self.folder, "alone", "zlibcompress")
        os.mkdir(os.path.dirname(self.program))
        shutil.copy2(PROGRAM, self.program)

    def test_compresses_and_restores_a_file(self):
        original = bytes(range(256)) * 4000 + b"the end\n" * 3000
        source = os.path.join(self.folder, "data.bin")
        with open(source, "wb") as out:
            out.write(original)
        for level in ("fastest", "default", "max"):
            status, _, err = run(self.program, "--compress", "--level", level, source)
            self.assertEqual((status, err), (0, ""), level)
            with open(source + ".zip", "rb") as packed:
                self.assertEqual(zlib.decompress(packed.read()), original, level)
            os.remove(source)
            status, _, err = run(self.program, "--uncompress", source + ".zip")
            self.assertEqual((status, err), (0, ""), level)
            with open(source, "rb") as restored:
                self.assertEqual(restored.read(), original, level)
            os.remove(source + ".zip")
        status, out, _ = run(self.program, "--version")
        self.assertEqual((status, out.startswith("zlibcompress ")), (0, True))

    def test_each_window_face_says_the_module_is_missing_and_fails(self):
        named = os.path.join(self.folder, "named.txt")
        with open(named, "wb") as out:
            out.write(b"kept as it is\n")
        for arguments in ([], [named], ["--gui", "--compress", named]):
            status, out, err = run(self.program, *arguments, headless=False,
                                   extra={"QT_QPA_PLATFORM": "offscreen"})
            self.assertEqual(status, 1, arguments)
            self.assertEqual(out, "", arguments)
            self.assertRegex(err, r"\A" + MISSING_LINE.pattern + r"[^\n]*\n\Z", arguments)
        self.assertEqual(sorted(os.listdir(self.folder)), ["alone", "named.txt"])

    def test_neither_the_current_folder_nor_the_library_path_supplies_the_module(self):
        # The module where a name relative to the current folder would reach it, in the current
        # folder itself and on the library path: none of them is where the program lies.
        work = os.path.join(self.folder, "a", "work")
        for place in (os.path.join(self.folder, "a", "lib", "zlibcompress", "modules"), work,
                      os.path.join(work, "lib", "zlibcompress", "modules")):
            os.makedirs(place, exist_ok=True)
            shutil.copy2(MODULE, os.path.join(place, "zlibcompress-window.so"))
        status, _, err = run("../../alone/zlibcompress", cwd=work, extra={"LD_LIBRARY_PATH": work})
        self.assertEqual(status, 1)
        self.assertRegex(err, MISSING_LINE)

    def test_a_link_to_the_built_program_finds_its_module(self):
        link = os.path.join(self.folder, "zlibcompress-link")
        os.symlink(os.path.abspath(PROGRAM), link)
        status, _, err = run(link)
        self.assertEqual(status, 1)
        self.assertIn(NO_DISPLAY_LINE, err)



@unittest.skipUnless(os.geteuid() == 0, "needs root, and the user nobody to plant files")
class InAFolderOthersMayWrite(unittest.TestCase):
    """Root's copy of the program and its module's folders under a sticky folder all may write
    (as /tmp is): a module another user could have put or changed there is not loaded, nor any
    where another user may add to the program's own folder, since either would run that
    user's code as root; root's own is."""

    def setUp(self):
        self.shared = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.shared)
        os.chmod(self.shared, 0o1777)
        self.program = os.path.join(self.shared, "copy", "bin", "zlibcompress")
        os.makedirs(os.path.dirname(self.program))
        shutil.copy2(PROGRAM, self.program)
        self.lib = os.path.join(self.shared, "copy", "lib")
        self.modules = os.path.join(self.lib, "zlibcompress", "modules")

    def as_nobody(self, *command):
        done = subprocess.run(["runuser", "-u", "nobody", "--", *command], capture_output=True,
                              timeout=DEADLINE)
        self.assertEqual(done.returncode, 0, done.stderr)

    def roots_module(self):
        os.makedirs(self.modules)
        shutil.copy(MODULE, os.path.join(self.modules, "zlibcompress-window.so"))

    def test_only_a_module_no_other_user_may_change_is_loaded(self):
        planted = os.path.join(self.modules, "zlibcompress-window.so")
        folder = os.path.dirname(self.program)
        shown = os.path.join(folder, "..", "lib", "zlibcompress", "modules",
                             "zlibcompress-window.so")
        rows = [
            # case, how the module's place was prepared, the name refused and the part of it
            # another user may change ("" for the name itself; None: the module loads)
            ("roots_own", self.roots_module, None, None),
            ("folder_planted_by_another_user",
             lambda: (os.chmod(os.path.dirname(self.lib), 0o1777),
                      self.as_nobody("mkdir", "-p", self.modules),
                      self.as_nobody("cp", MODULE, planted)), shown, self.lib + " "),
            ("module_of_another_user_in_roots_folder",
             lambda: (os.makedirs(self.modules), os.chmod(self.modules, 0o1777),
                      self.as_nobody("cp", MODULE, planted)), shown, ""),
            ("folder_all_may_write", lambda: (self.roots_module(), os.chmod(self.lib, 0o777)),
             shown, self.lib + " "),
            ("module_all_may_write", lambda: (self.roots_module(), os.chmod(planted, 0o666)),
             shown, ""),
            # Qt looks for its plugins and qt.conf in the program's folder: there another user
            # may make no new name, even in a sticky folder.
            ("programs_folder_sticky_all_may_write",
             lambda: (self.roots_module(), os.chmod(folder, 0o1777)), folder, ""),
            ("programs_folder_of_another_user",
             lambda: (self.roots_module(), os.chown(folder, 65534, -1)), folder, ""),
        ]
        for case, prepare, name, part in rows:
            with self.subTest(case):
                shutil.rmtree(self.lib, ignore_errors=True)
                os.chmod(os.path.dirname(self.lib), 0o755)
                os.chmod(folder, 0o755)
                os.chown(folder, 0, -1)
                prepare()
                status, out, err = run(self.program)
                self.assertEqual((status, out), (1, ""))
                if name is None:
                    self.assertEqual(err, NO_DISPLAY_LINE + "\n")
                else:
                    self.assertEqual(err, "zlibcompress: cannot load its window (%s: %smay be "
                                     "changed by another user); the command line runs without "
                                     "it (try --help)\n" % (name, part))
                self.assertEqual(sorted(os.listdir(folder)), ["zlibcompress"])

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
