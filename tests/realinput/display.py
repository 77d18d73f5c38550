"""The virtual desktop itself: a display, a window manager and (on Linux) the accessibility
bus; what a person does on it, through XTest; what it shows. See desktop.py for the use."""

import os
import queue
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

MAIN_WINDOW_TITLE = "Zlib Compress / Uncompress"

# How long any wait for the program or the desktop lasts before it fails, saying what it
# waited for: far past what any machine takes, however busy with builds, so that reaching it
# means the event never came. No verdict rests on it.
TIMEOUT = 120.0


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


def read_line(fd, what, timeout=TIMEOUT):
    """The next line written to the pipe `fd`, without its line break, read a byte at a time so
    that nothing after it is taken. Fails after `timeout` saying what it waited for; EOFError
    when the pipe closes first."""
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise WaitTimeout(f"timed out waiting for {what}")
        chunk = os.read(fd, 1)
        if not chunk:
            raise EOFError(what)
        line += chunk
    return line[:-1].decode()


def kill_group(process, grace=5.0):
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
        # Run first by stop(): what others started on this desktop (a Wine session).
        self.on_stop = []

    def start(self):
        # Killed from outside (ctest's timeout): nothing is left running all the same.
        if threading.current_thread() is threading.main_thread():
            signal.signal(signal.SIGTERM, self._terminated)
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
        try:
            number = read_line(read_end, "Xvfb's display number")
        except EOFError:
            raise RuntimeError(f"Xvfb did not start (exit {xvfb.poll()})") from None
        finally:
            os.close(read_end)
        env["DISPLAY"] = ":" + number.strip()
        self._no_autorepeat(env["DISPLAY"])

        if self.accessibility:
            bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              env, stdout=subprocess.PIPE)
            env["DBUS_SESSION_BUS_ADDRESS"] = read_line(bus.stdout.fileno(),
                                                        "the session bus's address").strip()
            bus.stdout.close()
        self.env = env
        self._spawn(["openbox", "--sm-disable"], env)
        wait_until(self._window_manager_running, what="the window manager")
        if self.accessibility:
            # The client library reads these once, when first used; this process is the
            # one test client, so it takes the private session's.
            for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
                os.environ[name] = env[name]
            os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        return self

    def stop(self):
        while self.on_stop:
            self.on_stop.pop()()
        for process in reversed(self._processes):
            kill_group(process)
        self._processes = []
        if self._folder:
            shutil.rmtree(self._folder, ignore_errors=True)
            self._folder = None

    @staticmethod
    def _no_autorepeat(name):
        """Keys held down do not repeat: on a busy machine the release of a typed key can
        come late, and the server would type it again."""
        from Xlib import X, display

        server = display.Display(name)
        try:
            server.change_keyboard_control(auto_repeat_mode=X.AutoRepeatModeOff)
            server.sync()
        finally:
            server.close()

    def _terminated(self, *_):
        self.stop()
        os._exit(1)

    def _spawn(self, command, env, **options):
        options.setdefault("stdout", subprocess.DEVNULL)
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True,
                                   **options)
        self._processes.append(process)
        return process

    def _window_manager_running(self):
        result = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                capture_output=True, text=True, timeout=TIMEOUT)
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
        """Clicks at x, y; gives the time (time.monotonic()) the click was sent."""
        self.move_to(x, y)
        sent = time.monotonic()
        self.xdotool("click", button)
        return sent

    def double_click_at(self, x, y):
        self.move_to(x, y)
        self.xdotool("click", "--repeat", 2, "--delay", 80, 1)

    def key(self, *keys):
        """Presses and releases each key in turn (X key names: Tab, shift+Tab, Return...);
        gives the time (time.monotonic()) the last one was sent."""
        sent = None
        for name in keys:
            sent = time.monotonic()
            self.xdotool("key", "--clearmodifiers", name)
        return sent

    def type_text(self, text):
        self.xdotool("type", "--delay", 20, text)

    def window_id(self, title):
        """The X window with this title (the client window, inside the frame)."""
        return wait_until(lambda: self.xdotool("search", "--onlyvisible", "--name",
                                               "^" + title + "$").split()[0],
                          what=f"an X window named {title!r}")

    def click_close_box(self, title):
        """Clicks the close box at the right end of the window manager's title bar; gives the
        time the click was sent."""
        left, top, right, bar = self._title_bar(title)
        # The close box is the bar's last button, a square about as high as the bar, inset
        # by the border.
        return self.click_at(right - bar // 2 - 1, top + bar // 2)

    def click_title_bar(self, title):
        """Clicks the middle of the window manager's title bar (its caption)."""
        left, top, right, bar = self._title_bar(title)
        return self.click_at((left + right) // 2, top + bar // 2)

    def frame(self, title):
        """The left, top, right and bottom screen edges of a window with its frame."""
        left, top, right, _ = self._title_bar(title)
        info = subprocess.run(["xwininfo", "-id", self.window_id(title)], env=self.env,
                              capture_output=True, text=True, timeout=TIMEOUT).stdout
        geometry = dict(line.strip().partition(":")[::2] for line in info.splitlines())
        extents = subprocess.run(["xprop", "-id", self.window_id(title), "_NET_FRAME_EXTENTS"],
                                 env=self.env, capture_output=True, text=True,
                                 timeout=TIMEOUT).stdout
        bottom_border = int(extents.split("=")[1].split(",")[3])
        return (left, top, right, int(geometry["Absolute upper-left Y"].strip()) +
                int(geometry["Height"].strip()) + bottom_border)

    def _title_bar(self, title):
        """The left, top and right screen edges and the height of a window's title bar."""
        window = self.window_id(title)
        # xwininfo, not xdotool: xdotool's geometry is off by the frame under a reparenting
        # window manager.
        info = subprocess.run(["xwininfo", "-id", window], env=self.env, capture_output=True,
                              text=True, timeout=TIMEOUT).stdout
        geometry = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            geometry[key] = value.strip()
        extents = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], env=self.env,
                                 capture_output=True, text=True, timeout=TIMEOUT).stdout
        left, right, top, bottom = (int(n) for n in extents.split("=")[1].split(","))
        # The title bar is `top` high above the client.
        client_left = int(geometry["Absolute upper-left X"])
        client_top = int(geometry["Absolute upper-left Y"])
        return (client_left - left, client_top - top,
                client_left + int(geometry["Width"]) + right, top)

    def drag_file(self, path, x, y):
        """Drags `path` from a real XDND drag source (xdnd_source.py, a window of its own) with
        the mouse and lets go at x, y. Gives what the source said: ending with "finished"
        when the window there took the file, "cancelled" when it refused it."""
        return self.drag_files([path], x, y)

    def drag_files(self, paths, x, y):
        """As drag_file, with several files in one drag, in the order of `paths`."""
        source = subprocess.Popen(
            [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                          "xdnd_source.py"), *paths],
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
            kill_group(source)
            source.stdout.close()

    # What a person sees.

    def settle(self, title=None):
        """Returns once the window manager, and then (given a `title`) the program that owns
        the window `title`, have handled every event sent to them before: what a click or
        key did to the activation has been decided by then. Round trips, each answered only
        after the events queued before it: a frame size asked of the window manager, then a
        ping (_NET_WM_PING) of the window, which the program echoes to the root window (Wine
        does; the Qt build does not answer it here, and the window manager alone sets its
        focus)."""
        from Xlib import X, display, protocol

        window_id = int(self.window_id(title), 0) if title else None
        server = display.Display(self.env["DISPLAY"])
        try:
            root = server.screen().root
            root.change_attributes(event_mask=X.SubstructureNotifyMask)
            protocols = server.intern_atom("WM_PROTOCOLS")
            ping = server.intern_atom("_NET_WM_PING")
            extents = server.intern_atom("_NET_FRAME_EXTENTS")
            probe = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent,
                                       event_mask=X.PropertyChangeMask)
            redirect = X.SubstructureRedirectMask | X.SubstructureNotifyMask
            root.send_event(protocol.event.ClientMessage(
                window=probe, client_type=server.intern_atom("_NET_REQUEST_FRAME_EXTENTS"),
                data=(32, [0] * 5)), event_mask=redirect)
            server.flush()
            self._wait_event(server, lambda e: e.type == X.PropertyNotify and
                             e.window.id == probe.id and e.atom == extents,
                             "the window manager to answer")
            probe.destroy()
            if window_id is None:
                return
            stamp = int(time.monotonic() * 1000) & 0x7FFFFFFF
            target = server.create_resource_object("window", window_id)
            target.send_event(protocol.event.ClientMessage(
                window=target, client_type=protocols,
                data=(32, [ping, stamp, window_id, 0, 0])), event_mask=0)
            server.flush()
            self._wait_event(server, lambda e: e.type == X.ClientMessage and
                             e.client_type == protocols and
                             list(e.data[1][:3]) == [ping, stamp, window_id],
                             f"{title!r} to answer a ping")
        finally:
            server.close()

    @staticmethod
    def _wait_event(server, matches, what):
        deadline = time.monotonic() + TIMEOUT
        while True:
            while server.pending_events():
                if matches(server.next_event()):
                    return
            left = deadline - time.monotonic()
            if left <= 0:
                raise WaitTimeout(f"timed out waiting for {what}")
            select.select([server.fileno()], [], [], min(left, 0.1))

    def watch(self, windows=()):
        """A Watch of this desktop (the windows made active from now on, and when each of
        `windows`, X window ids, goes)."""
        return Watch(self.env["DISPLAY"], windows)

    def active_window_name(self):
        try:
            return self.xdotool("getactivewindow", "getwindowname")
        except RuntimeError:
            return None

    def pixels(self, x, y, width, height):
        """What the screen shows in a rectangle: rows of (red, green, blue)."""
        from Xlib import X, display  # only pictures of the screen need python-xlib

        screen = display.Display(self.env["DISPLAY"])
        try:
            raw = screen.screen().root.get_image(int(x), int(y), int(width), int(height),
                                                 X.ZPixmap, 0xFFFFFFFF).data
        finally:
            screen.close()
        return [[(raw[at + 2], raw[at + 1], raw[at])
                 for at in range((row * width) * 4, (row + 1) * width * 4, 4)]
                for row in range(height)]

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


class Watch:
    """What the X server reports from the moment the watch starts, heard on a connection of
    its own: the windows made active, in turn, and when each of `windows` went from the
    screen. Windows are X window ids (xdotool's, as given by Desktop.window_id()). Use it in a `with` block, begun before the input whose
    effects it is to see."""

    def __init__(self, display_name, windows=()):
        from Xlib import X, display  # only the watch needs python-xlib here

        self._gone_kinds = (X.UnmapNotify, X.DestroyNotify)
        self._property_kind = X.PropertyNotify
        self._server = display.Display(display_name)
        self._active_atom = self._server.intern_atom("_NET_ACTIVE_WINDOW")
        self._root = self._server.screen().root
        self._root.change_attributes(event_mask=X.PropertyChangeMask)
        for window in windows:
            self._server.create_resource_object("window", int(window, 0)).change_attributes(
                event_mask=X.StructureNotifyMask)
        # Heard from here on: the server has taken the selections before the watch returns.
        self._server.sync()
        self._lock = threading.Lock()
        self._activated = []
        self._gone = {}
        self._stopping = False
        self._thread = threading.Thread(target=self._listen, daemon=True)
        self._thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def stop(self):
        self._stopping = True
        self._thread.join()
        self._server.close()

    def activated(self):
        """The windows made active since the watch began, in turn, as numbers (0: none)."""
        with self._lock:
            return list(self._activated)

    def gone_at(self, window):
        """The time (time.monotonic()) the window went from the screen, or None."""
        with self._lock:
            return self._gone.get(int(window, 0))

    def _listen(self):
        while not self._stopping:
            if not self._server.pending_events():
                select.select([self._server.fileno()], [], [], 0.05)
                continue
            event = self._server.next_event()
            now = time.monotonic()
            if event.type in self._gone_kinds:
                with self._lock:
                    self._gone.setdefault(event.window.id, now)
            elif event.type == self._property_kind and event.atom == self._active_atom:
                window = self._active_window()
                with self._lock:
                    self._activated.append(window)

    def _active_window(self):
        active = self._root.get_full_property(self._active_atom, 0)
        return active.value[0] if active is not None and len(active.value) else 0


class MessageBox:
    def __init__(self, title, text, buttons):
        self.title = title
        self.text = text
        self.buttons = buttons

    def __repr__(self):
        return f"MessageBox({self.title!r}, {self.text!r}, {self.buttons!r})"
