"""The Windows build under Wine on the desktop, seen through the probe (Probe.cpp) that runs
in the same prefix."""

import json
import os
import select
import subprocess

from display import MAIN_WINDOW_TITLE, TIMEOUT, MessageBox, WaitTimeout, kill_group, wait_until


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
        desktop.on_stop.append(self.stop)

    def snapshot(self):
        self.probe.stdin.write("snapshot\n")
        self.probe.stdin.flush()
        # One line answers each request, so nothing waits in the reader's buffer meanwhile.
        if not select.select([self.probe.stdout], [], [], TIMEOUT)[0]:
            raise WaitTimeout("timed out waiting for the probe's snapshot")
        line = self.probe.stdout.readline()
        if not line:
            raise RuntimeError("the probe ended")
        seen = json.loads(line)
        seen["windows"] = [ProbeWindow(w) for w in seen["windows"]]
        return seen

    def stop(self):
        if self.probe is None:
            return
        if self.probe.poll() is None:
            self.probe.stdin.close()
            try:
                self.probe.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                kill_group(self.probe)
        self.probe.stdout.close()
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        self.probe = None


class WineProgram:
    """The Windows build under Wine, seen through the probe."""

    WINDOW_CLASS = "TFCompressFile"

    def __init__(self, session, exe, args=(), cwd=None, window_class=None):
        # The window class the program's windows are known by: the main window's, or for a
        # program that shows none (a desktop verb) another of its windows'.
        if window_class is not None:
            self.WINDOW_CLASS = window_class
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
            kill_group(self.process)
            return None
