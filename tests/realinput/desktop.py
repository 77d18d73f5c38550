"""A private desktop for driving the real program with real input.

Everything a person does goes through the X server (XTest, by xdotool); everything checked is
what a person would see: the active window, the focused control, the texts on screen, the
files on disk. Nothing is sent straight to a widget.

One `Desktop` per test module: a virtual display (Xvfb, its number picked by the server
itself), a window manager (openbox), and on Linux a private D-Bus session with its own
accessibility bus (AT-SPI), all torn down by `stop()`.

Linux (the Qt build), seen through AT-SPI:

    from desktop import Desktop, QtProgram, wait_until

    desk = Desktop(accessibility=True)
    desk.start()
    program = QtProgram(desk, "/path/to/zlibcompress", args=["report.txt"], cwd=folder)
    window = program.wait_for_window()              # the main window's frame
    program.click(program.find(role="push button", name="Compress"))
    box = program.wait_for_message_box()            # MessageBox(title, text, buttons)
    desk.key("Return")                              # answers it, through XTest
    wait_until(lambda: program.message_box() is None)
    assert program.focused().name == "Compress"    # the control with the keyboard focus
    program.close(); desk.stop()

Windows (the .exe under Wine), seen through a probe (`realinput_probe.exe`) that runs in
the same Wine prefix and reports the windows, their controls (class, id, text, rectangle on
the screen), the foreground window and the control with the focus:

    desk = Desktop(accessibility=False); desk.start()
    wine = WineSession(desk, prefix, probe_exe)
    program = WineProgram(wine, "/path/to/zlibcompress.exe", cwd=folder)
    window = program.wait_for_window()               # a ProbeWindow
    desk.click_at(*window.control(text="Compress").centre)
    box = program.wait_for_message_box()
    ...; program.close(); wine.stop(); desk.stop()

A suite is a file `tests/realinput/linux_<what>_test.py` or `wine_<what>_test.py` (each file
is one ctest, labelled `realinput`) with one class deriving from `QtProgramTest` or
`WineProgramTest`: they start the desktop for the class, give each test a fresh folder
(`self.folder`, `self.write()`, `self.read()`) and a program started there
(`self.start(*args)`, closed by its close box at the end, which must end it). One class per
file: the accessibility client binds to the first session bus it meets.

`desk.key("Tab")`, `desk.type_text("max")`, `desk.click_at(x, y)`, `desk.active_window_name()`
and `desk.screenshot(path)` work for both. `wait_until(predicate)` polls until the predicate
gives a true value and returns it, or fails after a generous timeout: never a fixed sleep.
"""

import json
import queue
import sys
import threading
import warnings
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib

MAIN_WINDOW_TITLE = "Zlib Compress / Uncompress"

# Generous: the machine running the tests may be busy with builds.
TIMEOUT = 30.0


class WaitTimeout(AssertionError):
    pass


def wait_until(predicate, timeout=TIMEOUT, interval=0.05, what=None):
    """Polls `predicate` until it returns a true value, and returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except WaitTimeout:
            raise
        except Exception as error:  # a window may vanish between two looks
            value = None
            last_error = error
        else:
            last_error = None
        if value:
            return value
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise WaitTimeout(f"timed out waiting for {what or predicate}{detail}")
        time.sleep(interval)


def _kill_group(process, grace=5.0):
    """Ends a process started in a session of its own, with everything it started."""
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


class Desktop:
    """A virtual display with a window manager and, when asked, an accessibility bus."""

    def __init__(self, accessibility=True, width=1280, height=1024):
        self.accessibility = accessibility
        self.size = (width, height)
        self.env = None
        self._processes = []
        self._folder = None

    def start(self):
        self._folder = tempfile.mkdtemp(prefix="realinput-")
        env = dict(os.environ)
        for name in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "WAYLAND_DISPLAY",
                     "XAUTHORITY", "SESSION_MANAGER"):
            env.pop(name, None)
        runtime = os.path.join(self._folder, "runtime")
        os.mkdir(runtime, 0o700)
        env["XDG_RUNTIME_DIR"] = runtime
        env["HOME"] = os.environ.get("HOME", self._folder)
        env["NO_AT_BRIDGE"] = "0"

        read_end, write_end = os.pipe()
        # The server writes its display number here once it takes connections.
        xvfb = self._spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                            f"{self.size[0]}x{self.size[1]}x24", "-nolisten", "tcp",
                            "-noreset"], env, pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError(f"Xvfb did not start (exit {xvfb.poll()})")
                number += chunk
        env["DISPLAY"] = ":" + number.decode().strip()

        if self.accessibility:
            bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              env, stdout=subprocess.PIPE)
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
            bus.stdout.close()
        self.env = env
        self._processes.append(self._spawn(["openbox", "--sm-disable"], env))
        wait_until(self._window_manager_running, what="the window manager")
        if self.accessibility:
            # The client library reads these once, when first used; this process is the
            # one test client, so it takes the private session's.
            for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
                os.environ[name] = env[name]
            os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        return self

    def stop(self):
        for process in reversed(self._processes):
            _kill_group(process)
        self._processes = []
        if self._folder:
            shutil.rmtree(self._folder, ignore_errors=True)
            self._folder = None

    def _spawn(self, command, env, **options):
        options.setdefault("stdout", subprocess.DEVNULL)
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True,
                                   **options)
        self._processes.append(process)
        return process

    def _window_manager_running(self):
        result = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                capture_output=True, text=True)
        return "window id" in result.stdout

    # What a person does, through XTest.

    def xdotool(self, *arguments):
        result = subprocess.run(["xdotool", *map(str, arguments)], env=self.env,
                                capture_output=True, text=True, timeout=TIMEOUT)
        if result.returncode != 0:
            raise RuntimeError(f"xdotool {arguments}: {result.stderr.strip()}")
        return result.stdout.strip()

    def pointer(self):
        where = dict(item.split(":") for item in self.xdotool("getmouselocation").split())
        return int(where["x"]), int(where["y"])

    def move_to(self, x, y):
        # Not xdotool's --sync: it waits for a motion that never comes when the pointer is
        # already there.
        self.xdotool("mousemove", int(x), int(y))
        wait_until(lambda: self.pointer() == (int(x), int(y)), what="the pointer to move")

    def click_at(self, x, y, button=1):
        self.move_to(x, y)
        self.xdotool("click", button)

    def double_click_at(self, x, y):
        self.move_to(x, y)
        self.xdotool("click", "--repeat", 2, "--delay", 80, 1)

    def key(self, *keys):
        """Presses and releases each key in turn (X key names: Tab, shift+Tab, Return...)."""
        for name in keys:
            self.xdotool("key", "--clearmodifiers", name)

    def type_text(self, text):
        self.xdotool("type", "--delay", 20, text)

    def window_id(self, title):
        """The X window with this title (the client window, inside the frame)."""
        return wait_until(lambda: self.xdotool("search", "--onlyvisible", "--name",
                                               "^" + title + "$").split()[0],
                          what=f"an X window named {title!r}")

    def click_close_box(self, title):
        """Clicks the close box at the right end of the window manager's title bar."""
        window = self.window_id(title)
        # xwininfo, not xdotool: xdotool's geometry is off by the frame under a reparenting
        # window manager.
        info = subprocess.run(["xwininfo", "-id", window], env=self.env, capture_output=True,
                              text=True).stdout
        geometry = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            geometry[key] = value.strip()
        extents = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], env=self.env,
                                 capture_output=True, text=True).stdout
        left, right, top, bottom = (int(n) for n in extents.split("=")[1].split(","))
        # The title bar is `top` high above the client; the close box is its last button,
        # a square about as high as the bar, inset by the border.
        x = (int(geometry["Absolute upper-left X"]) + int(geometry["Width"]) + right -
             top // 2 - 1)
        y = int(geometry["Absolute upper-left Y"]) - top // 2
        self.click_at(x, y)

    def drag_file(self, path, x, y):
        """Drags `path` from a real XDND drag source (xdnd_source.py, a window of its own) with
        the mouse and lets go at x, y. Gives what the source said: ending with "finished"
        when the window there took the file, "cancelled" when it refused it."""
        source = subprocess.Popen(
            [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                          "xdnd_source.py"), path],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True,
            start_new_session=True)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line.strip()) for line in source.stdout],
                         daemon=True).start()
        said = []
        pressed = False

        def heard(*words):
            while not lines.empty():
                said.append(lines.get())
            return next((line for line in said if line.split()[0] in words), None)

        try:
            start_x, start_y = map(int, wait_until(lambda: heard("ready"),
                                                   what="the drag source").split()[1:])
            self.move_to(start_x, start_y)
            self.xdotool("mousedown", 1)
            pressed = True
            wait_until(lambda: heard("dragging"), what="the drag to start")
            # Across the screen in steps, as a hand moves: the windows on the way see it.
            steps = 10
            for step in range(1, steps + 1):
                self.move_to(start_x + (x - start_x) * step // steps,
                             start_y + (y - start_y) * step // steps)
            wait_until(lambda: said[-1] in ("accepted", "refused") if heard() or said else None,
                       what="the window under the pointer to answer")
            self.xdotool("mouseup", 1)
            pressed = False
            wait_until(lambda: heard("finished", "cancelled"), what="the drop to end")
            source.wait(TIMEOUT)
            return said
        finally:
            if pressed:
                self.xdotool("mouseup", 1)
            _kill_group(source)
            source.stdout.close()

    # What a person sees.

    def active_window_name(self):
        try:
            return self.xdotool("getactivewindow", "getwindowname")
        except RuntimeError:
            return None

    def screenshot(self, path):
        """Writes what the screen shows to a PNG file."""
        from Xlib import X, display  # only the screenshot needs python-xlib

        screen = display.Display(self.env["DISPLAY"])
        try:
            root = screen.screen().root
            width, height = self.size
            raw = root.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF).data
        finally:
            screen.close()
        rows = bytearray()
        for y in range(height):
            line = raw[y * width * 4:(y + 1) * width * 4]
            rows.append(0)
            pixels = bytearray(width * 3)
            pixels[0::3] = line[2::4]
            pixels[1::3] = line[1::4]
            pixels[2::3] = line[0::4]
            rows += pixels

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n")
            out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
            out.write(chunk(b"IDAT", zlib.compress(bytes(rows), 6)))
            out.write(chunk(b"IEND", b""))


class MessageBox:
    def __init__(self, title, text, buttons):
        self.title = title
        self.text = text
        self.buttons = buttons

    def __repr__(self):
        return f"MessageBox({self.title!r}, {self.text!r}, {self.buttons!r})"


class QtProgram:
    """The Linux build on the desktop, seen through the accessibility bus."""

    def __init__(self, desktop, program, args=(), cwd=None, extra_env=None):
        import pyatspi  # noqa: F401  (fails early when the bindings are missing)

        env = dict(desktop.env)
        env.update({"QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                    "QT_ACCESSIBILITY": "1"})
        env.update(extra_env or {})
        self.desktop = desktop
        self.process = subprocess.Popen([program, *args], cwd=cwd, env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        start_new_session=True)

    # The accessible objects.

    def application(self):
        import pyatspi

        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.get_process_id() == self.process.pid:
                app.clear_cache()
                return app
        return None

    def windows(self):
        """The program's shown top-level windows (frames and dialogs)."""
        app = self.application()
        if app is None:
            return []
        return [w for w in app if w is not None and _showing(w)]

    def main_window(self):
        return next((w for w in self.windows() if w.name == MAIN_WINDOW_TITLE), None)

    def wait_for_window(self):
        """Waits until the main window is shown and active (input goes to it)."""
        return wait_until(lambda: (lambda w: w if w is not None and _has_state(w, "active")
                                   else None)(self.main_window()),
                          what="the main window active")

    def find(self, role=None, name=None, within=None):
        """The first showing object with this role and name, in the window or `within`."""
        roots = [within] if within is not None else self.windows()
        for root in roots:
            found = _search(root, lambda a: (role is None or _role(a) == role) and
                            (name is None or a.name == name) and _showing(a))
            if found is not None:
                return found
        return None

    def control(self, role, name=None):
        return wait_until(lambda: self.find(role, name), what=f"a {role} named {name!r}")

    def focused(self):
        """The object with the keyboard focus, in whichever window of the program: the
        innermost one, as a container of the focused control may say it is focused too."""
        for window in self.windows():
            found = []
            _collect(window, lambda a: _has_state(a, "focused"), found)
            if found:
                return found[-1]
        return None

    def active_window(self):
        return next((w for w in self.windows() if _has_state(w, "active")), None)

    def message_box(self):
        """The message box on screen, if any."""
        for window in self.windows():
            if _role(window) not in ("alert", "dialog"):
                continue
            labels = []
            _collect(window, lambda a: _role(a) == "label" and a.name, labels)
            buttons = []
            _collect(window, lambda a: _role(a) == "push button", buttons)
            if buttons and labels and not self.find("progress bar", within=window):
                return MessageBox(window.name, "\n".join(a.name for a in labels),
                                  [b.name for b in buttons])
        return None

    def wait_for_message_box(self):
        return wait_until(self.message_box, what="a message box")

    @staticmethod
    def text(accessible):
        text = accessible.queryText()
        return text.getText(0, text.characterCount)

    # What a person does.

    @staticmethod
    def centre(accessible):
        x, y, width, height = accessible.queryComponent().getExtents(0)  # screen coordinates
        return x + width // 2, y + height // 2

    def click(self, accessible):
        self.desktop.click_at(*self.centre(accessible))

    def double_click(self, accessible):
        self.desktop.double_click_at(*self.centre(accessible))

    def close(self, timeout=TIMEOUT):
        """Closes the main window with its close box; gives the exit status (None: it hung
        and was killed)."""
        if self.process.poll() is None and self.main_window() is not None:
            self.desktop.click_close_box(MAIN_WINDOW_TITLE)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            _kill_group(self.process)
            return None


def _role(accessible):
    try:
        return accessible.getRoleName()
    except Exception:
        return None


def _has_state(accessible, name):
    import pyatspi

    state = getattr(pyatspi, "STATE_" + name.upper())
    try:
        return accessible.getState().contains(state)
    except Exception:
        return False


def _showing(accessible):
    return _has_state(accessible, "showing")


def _search(root, matches):
    try:
        if matches(root):
            return root
        for child in root:
            if child is None:
                continue
            found = _search(child, matches)
            if found is not None:
                return found
    except Exception:
        pass
    return None


def _collect(root, matches, into):
    try:
        if matches(root):
            into.append(root)
        for child in root:
            if child is not None:
                _collect(child, matches, into)
    except Exception:
        pass


class ProbeWindow:
    """A window or control as the probe saw it."""

    def __init__(self, fields):
        self.__dict__.update(fields)
        self.controls = [ProbeWindow(c) for c in fields.get("controls", [])]
        # A list view's items: text and rectangle.
        self.items = [ProbeWindow(i) for i in fields.get("items", [])]

    @property
    def centre(self):
        left, top, right, bottom = self.rect
        return (left + right) // 2, (top + bottom) // 2

    def control(self, cls=None, text=None, id=None):
        """The first of the window's controls with this class, text and id."""
        return next((c for c in self.controls
                     if (cls is None or c.__dict__["class"] == cls) and
                     (text is None or c.text == text) and (id is None or c.id == id)), None)

    def item(self, text):
        """The first item with this text in any of the window's list views."""
        return next((i for c in self.controls for i in c.items if i.text == text), None)

    def __repr__(self):
        return f"<{self.__dict__.get('class', 'item')} {self.text!r} {self.rect}>"


class WineSession:
    """A Wine prefix running on the desktop, with the probe that reports what it shows."""

    def __init__(self, desktop, prefix, probe_exe):
        self.desktop = desktop
        self.env = dict(desktop.env)
        self.env.update({"WINEPREFIX": prefix, "WINEDEBUG": "-all",
                         # No offer to install Mono or Gecko: a window nobody asked for.
                         "WINEDLLOVERRIDES": "mscoree,mshtml="})
        # A wineserver left from another display would serve the wrong screen.
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        # A new prefix is made first, on its own: its setup takes long and opens windows.
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            subprocess.run(["wineboot", "--init"], env=self.env, capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=600)
        self.probe = subprocess.Popen(["wine", probe_exe], env=self.env, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                      text=True, start_new_session=True)

    def snapshot(self):
        self.probe.stdin.write("snapshot\n")
        self.probe.stdin.flush()
        line = self.probe.stdout.readline()
        if not line:
            raise RuntimeError("the probe ended")
        seen = json.loads(line)
        seen["windows"] = [ProbeWindow(w) for w in seen["windows"]]
        return seen

    def stop(self):
        if self.probe.poll() is None:
            self.probe.stdin.close()
            try:
                self.probe.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                _kill_group(self.probe)
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)


class WineProgram:
    """The Windows build under Wine, seen through the probe."""

    WINDOW_CLASS = "TFCompressFile"

    def __init__(self, session, exe, args=(), cwd=None):
        self.session = session
        self.desktop = session.desktop
        self.process = subprocess.Popen(["wine", exe, *args], cwd=cwd, env=session.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        self._pid = None

    def _windows(self, seen):
        """The program's visible top-level windows in a snapshot."""
        if self._pid is None:
            main = next((w for w in seen["windows"] if w.__dict__["class"] == self.WINDOW_CLASS),
                        None)
            if main is None:
                return []
            self._pid = main.pid
        return [w for w in seen["windows"] if w.pid == self._pid]

    def windows(self):
        return self._windows(self.session.snapshot())

    def main_window(self):
        return next((w for w in self.windows() if w.__dict__["class"] == self.WINDOW_CLASS),
                    None)

    def wait_for_window(self):
        """Waits until the main window is shown and in the foreground (input goes to it)."""
        def active():
            seen = self.session.snapshot()
            return next((w for w in self._windows(seen) if w.hwnd == seen["foreground"] and
                         w.__dict__["class"] == self.WINDOW_CLASS), None)
        return wait_until(active, what="the main window active")

    def message_box(self):
        for window in self.windows():
            if window.__dict__["class"] != "#32770":
                continue
            text = window.control(cls="Static", id=0xFFFF)
            buttons = [c.text for c in window.controls if c.__dict__["class"] == "Button"]
            if text is not None:
                return MessageBox(window.text, text.text, buttons)
        return None

    def wait_for_message_box(self):
        return wait_until(self.message_box, what="a message box")

    def focus(self):
        """(window, control) with the keyboard focus, as seen in one snapshot: the control
        is the window's own child that holds the focus or contains it (a combo box's edit
        field counts as the combo box). None for either when the program has not got it."""
        seen = self.session.snapshot()
        for window in self._windows(seen):
            if window.hwnd != seen["foreground"]:
                continue
            focus = seen["focus"]
            by_handle = {c.hwnd: c for c in window.controls}
            while focus in by_handle and by_handle[focus].parent != window.hwnd:
                focus = by_handle[focus].parent
            return window, by_handle.get(focus)
        return None, None

    def close(self, timeout=TIMEOUT):
        """Closes the main window with its close box; gives the exit status."""
        if self.process.poll() is None and self.main_window() is not None:
            self.desktop.click_close_box(MAIN_WINDOW_TITLE)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            _kill_group(self.process)
            return None


# Test cases. A suite file subclasses one of these; the desktop (and the Wine prefix) is
# started once for the class and each test gets a fresh folder and program.

import unittest  # noqa: E402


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
            if not self._outcome.success:
                self.screenshot(f"realinput-failed-{self._testMethodName}.png")

        def finish():
            status = program.close()
            if status is None:
                self.fail("the program did not end when its window was closed")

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

    def start(self, *args, cwd=None):
        return self._started(WineProgram(self.wine, os.environ["ZLIBCOMPRESS_EXE"], args,
                                         cwd=cwd or self.folder))
