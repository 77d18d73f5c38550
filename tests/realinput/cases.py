"""Test cases. A suite file subclasses one of these; the desktop (and the Wine prefix) is
started once for the class and each test gets a fresh folder and program."""

import os
import subprocess
import tempfile
import unittest
import warnings

from display import Desktop
from qt_program import QtProgram
from wine_program import WineProgram, WineSession


class _ProgramTest(unittest.TestCase):
    accessibility = True

    @classmethod
    def setUpClass(cls):
        # The accessibility bindings warn about their own use of older calls.
        warnings.filterwarnings("ignore", category=DeprecationWarning, module="pyatspi")
        warnings.filterwarnings("ignore", category=ImportWarning)
        cls.desktop = Desktop(accessibility=cls.accessibility).start()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()

    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="realinput-case-")
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as out:
            out.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as source:
            return source.read()

    def screenshot(self, name):
        """Saves the screen to the build's test folder (REALINPUT_SCREENSHOTS), to look at."""
        folder = os.environ.get("REALINPUT_SCREENSHOTS")
        if folder:
            self.desktop.screenshot(os.path.join(folder, name))

    def _started(self, program):
        def look_if_failed():
            # What the screen showed when a test failed, to look at.
            # (Each part of a test starts with a fresh success flag: the result has the
            # failures.)
            result = self._outcome.result
            if any(test is self for test, _ in result.failures + result.errors):
                self.screenshot(f"realinput-failed-{self._testMethodName}.png")

        def finish():
            status = program.close()
            if status is None:
                self.fail("the program did not end when its window was closed")
            self.assertEqual(status, 0, "the program's exit status once its window closed")

        self.addCleanup(finish)
        self.addCleanup(look_if_failed)
        program.wait_for_window()
        return program


class QtProgramTest(_ProgramTest):
    """The Linux build: ZLIBCOMPRESS_PROGRAM names it."""

    def start(self, *args, cwd=None):
        return self._started(QtProgram(self.desktop, os.environ["ZLIBCOMPRESS_PROGRAM"], args,
                                       cwd=cwd or self.folder))


class WineProgramTest(_ProgramTest):
    """The Windows build: ZLIBCOMPRESS_EXE, REALINPUT_PROBE and REALINPUT_WINEPREFIX name the
    .exe, the probe and the prefix to run them in (made on first use, kept for the next)."""

    accessibility = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.wine = WineSession(cls.desktop, os.environ["REALINPUT_WINEPREFIX"],
                                   os.environ["REALINPUT_PROBE"])
        except BaseException:
            cls.desktop.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop()
        super().tearDownClass()

    def set_dpi(self, dpi):
        """The pixels per inch that programs started from now on take, as winecfg sets it."""
        subprocess.run(["wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels",
                        "/t", "REG_DWORD", "/d", str(dpi), "/f"], env=self.wine.env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=120)

    def start(self, *args, cwd=None):
        return self._started(WineProgram(self.wine, os.environ["ZLIBCOMPRESS_EXE"], args,
                                         cwd=cwd or self.folder))
