"""The Linux build on the desktop, seen through the accessibility bus (AT-SPI)."""

import subprocess

from display import MAIN_WINDOW_TITLE, TIMEOUT, MessageBox, kill_group, wait_until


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
        return [w for w in app if w is not None and showing(w)]

    def main_window(self):
        return next((w for w in self.windows() if w.name == MAIN_WINDOW_TITLE), None)

    def wait_for_window(self):
        """Waits until the main window is shown and active (input goes to it)."""
        return wait_until(lambda: (lambda w: w if w is not None and has_state(w, "active")
                                   else None)(self.main_window()),
                          what="the main window active")

    def find(self, role=None, name=None, within=None):
        """The first showing object with this role and name, in the window or `within`."""
        roots = [within] if within is not None else self.windows()
        for root in roots:
            found = search(root, lambda a: (role is None or role_of(a) == role) and
                            (name is None or a.name == name) and showing(a))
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
            collect(window, lambda a: has_state(a, "focused"), found)
            if found:
                return found[-1]
        return None

    def active_window(self):
        return next((w for w in self.windows() if has_state(w, "active")), None)

    def message_box(self):
        """The message box on screen, if any."""
        for window in self.windows():
            if role_of(window) not in ("alert", "dialog"):
                continue
            labels = []
            collect(window, lambda a: role_of(a) == "label" and a.name, labels)
            buttons = []
            collect(window, lambda a: role_of(a) == "push button", buttons)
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
        """Clicks the middle of an accessible; gives the time the click was sent."""
        return self.desktop.click_at(*self.centre(accessible))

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
            kill_group(self.process)
            return None


def role_of(accessible):
    try:
        return accessible.getRoleName()
    except Exception:
        return None


def has_state(accessible, name):
    import pyatspi

    state = getattr(pyatspi, "STATE_" + name.upper())
    try:
        return accessible.getState().contains(state)
    except Exception:
        return False


def showing(accessible):
    return has_state(accessible, "showing")


def search(root, matches):
    try:
        if matches(root):
            return root
        for child in root:
            if child is None:
                continue
            found = search(child, matches)
            if found is not None:
                return found
    except Exception:
        pass
    return None


def collect(root, matches, into):
    try:
        if matches(root):
            into.append(root)
        for child in root:
            if child is not None:
                collect(child, matches, into)
    except Exception:
        pass
