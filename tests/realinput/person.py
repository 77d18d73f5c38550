"""What a person sees of each build, and does to it, in a person's words: one view of the Linux
build (seen through the accessibility bus) and one of the Windows build under Wine (seen
through the probe), so that a suite is written once and runs on both.

A view names the controls as a person names them:

    "the name box", "the level box", "the picker button", "the Compress button",
    "the Uncompress button"          (the main window)
    "the OK button"                  (the message box on screen)
    "the Cancel button"              (the progress dialog)

and gives, for the build it is of:

- what is on screen: `find(control)`, `text(control)`, `name_read_out(control)` (what a
  screen reader or the probe reads as its name), `focus_on(control)`, `message_box()` (its
  lines joined where the box wrapped them), `picker_shown()`, `progress_dialog()`;
- what a person does: `click(control)`, `answer(how)` for a message box, `choose_in_picker()`
  by a double click;
- the system's texts (`NO_SUCH_FILE`, `NAME_TOO_LONG`) and how a name of the Linux file system
  is written for the build (`written(path)`: Wine's `Z:\\...` form) and compared with what the
  name box shows (`names(shown, path)`);
- how a long command is held part-way (`self.hold(path)` in a test: gdb on Linux,
  command_hold.py; the fanotify read gate under Wine, read_gate.py).

A shared suite (commands_test.py, ...) derives from `PersonTest`, which is `LinuxTest` or
`WineTest` as REALINPUT_VIEW ("linux" or "wine", set by CMakeLists.txt) says; a suite of one
build derives from that build's class. Each gives `self.view`, the view of the program the
test started last (`self.start()`), and `self.view.program`, the program itself:

    class Commands(PersonTest):
        def test_compress(self):
            view = self.start("report.txt")
            view.click("the Compress button")
            view.answer("Return", "File successfully compressed!")
            view.wait_focus("the Compress button")
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cases import QtProgramTest, WineProgramTest  # noqa: E402
from display import MAIN_WINDOW_TITLE, TIMEOUT, MessageBox, wait_until  # noqa: E402
from qt_program import has_state, role_of  # noqa: E402

PICKER_TITLE = "Selezione del file"
MESSAGE_TITLE = "zlibcompress"
PROGRESS_TITLE = "zlibcompress"


class _View:
    """What both views share: waits built on the build's own looks."""

    def __init__(self, test, program):
        self.test = test
        self.desktop = test.desktop
        self.program = program

    def control(self, control):
        """Waits until `control` shows, and gives it."""
        return wait_until(lambda: self.find(control), what=control)

    def click(self, control):
        """Clicks the middle of `control`; gives the time the click was sent."""
        return self.desktop.click_at(*self.centre(control))

    def wait_text(self, control, text):
        wait_until(lambda: self.text(control) == text, what=f"{control} to read {text!r}")

    def wait_names(self, path):
        """Waits until the name box names the file at the Linux `path`."""
        wait_until(lambda: self.names(self.text("the name box"), path),
                   what=f"the name box to name {path}")

    def wait_focus(self, control, window_active=False, timeout=TIMEOUT):
        """Waits until the focus is on `control` of the main window (with `window_active`, the
        main window the X server's active one too, in the same look)."""
        wait_until(lambda: self.focus_on(control) and
                   (not window_active or self.desktop.active_window_name() == MAIN_WINDOW_TITLE),
                   timeout=timeout, what=f"the focus on {control}")

    def wait_for_message_box(self):
        return wait_until(self.message_box, what="a message box")

    def answer(self, how, expected_text=None):
        """Waits for a message box (saying `expected_text`, with the one button OK, titled as
        the program's boxes are), answers it by `how` (a key name, or "click" on OK) and waits
        until it has gone and the main window is active again. Gives the box."""
        box = self.wait_for_message_box()
        if expected_text is not None:
            self.test.assertEqual(box.text, expected_text)
            self.test.assertEqual(box.title, MESSAGE_TITLE)
            self.test.assertEqual(box.buttons, ["OK"])
        self.wait_box_active()
        if how == "click":
            self.click("the OK button")
        else:
            self.desktop.key(how)
        wait_until(lambda: self.message_box() is None, what="the box to close")
        self.wait_main_window_active()
        return box

    def wait_picker(self, shown):
        """Waits until the file dialog is the active window, or (not `shown`) has gone."""
        if shown:
            wait_until(self.picker_active, what="the file dialog active")
        else:
            wait_until(lambda: not self.picker_shown(), what="the file dialog to close")

    def wait_progress_dialog(self):
        return wait_until(self.progress_dialog, what="the progress dialog")

    def error_text(self, kind, path, reason):
        """The error box's text for a failure to open or create ("open", "create") the file
        at the Linux `path`, for one `reason` the system gives."""
        return f'Cannot {kind} file "{self.written(path)}". {reason}'


class LinuxView(_View):
    """The Linux build, as the accessibility bus shows it."""

    name = "linux"
    NO_SUCH_FILE = "No such file or directory."
    # The reasons the system may give (one on Linux).
    NAME_TOO_LONG = ("File name too long.",)
    # Whom a ping asks once the window manager has handled a click: the Qt build does not
    # answer it, and the window manager alone sets its focus (Desktop.settle).
    settle_title = None

    _ROLES = {"the name box": ("text", "Source file:"),
              "the Compress button": ("push button", "Compress"),
              "the Uncompress button": ("push button", "Uncompress"),
              "the level box": ("combo box", None),
              "the OK button": ("push button", "OK")}

    @staticmethod
    def written(path):
        return path

    @staticmethod
    def names(shown, path):
        return shown == path

    def find(self, control):
        program = self.program
        if control == "the picker button":
            # The one button with a picture, named by its tooltip.
            found = program.find("push button", "")
            return found if found is not None else program.find("push button", PICKER_TITLE)
        if control == "the Cancel button":
            dialog = self.progress_dialog()
            return None if dialog is None else program.find("push button", "Cancel",
                                                            within=dialog)
        role, name = self._ROLES[control]
        return program.find(role, name)

    def centre(self, control):
        return self.program.centre(self.control(control))

    def text(self, control):
        if control == "the level box":
            return self.find(control).name
        return self.program.text(self.find(control))

    def name_read_out(self, control):
        return self.find(control).name

    def focus_on(self, control):
        focused = self.program.focused()
        if focused is None:
            return False
        if control == "the level box":
            # Its edit field, which holds the focus for the box.
            return role_of(focused) == "text" and role_of(focused.parent) == "combo box"
        role, name = self._ROLES[control]
        return role_of(focused) == role and focused.name == name

    def message_box(self):
        return self.program.message_box()

    def wait_box_active(self):
        pass  # the program's dialogs take the keys once they show

    def wait_main_window_active(self):
        wait_until(lambda: self.desktop.active_window_name() == MAIN_WINDOW_TITLE,
                   what="the main window active")

    def _picker(self):
        return self.program.find("dialog", PICKER_TITLE)

    def picker_shown(self):
        return self._picker() is not None

    def picker_active(self):
        dialog = self._picker()
        return dialog is not None and has_state(dialog, "active")

    def wait_picker_name_field(self):
        """Waits until the file dialog's name field has the focus."""
        wait_until(lambda: self.picker_active() and role_of(self.program.focused()) == "text",
                   what="the file dialog's name field focused")

    def choose_in_picker(self, name):
        """Double-clicks the file `name` in the file dialog's list."""
        self.program.double_click(wait_until(lambda: self.program.find(
            "table cell", name, within=self._picker()), what=f"{name} in the file dialog"))

    def progress_dialog(self):
        program = self.program
        return next((w for w in program.windows()
                     if w.name == PROGRESS_TITLE and program.find("progress bar", within=w)),
                    None)

    def wait_progress_dialog_has_keys(self):
        """Waits until the progress dialog is the active window, which takes the keys."""
        wait_until(lambda: self.desktop.active_window_name() == PROGRESS_TITLE,
                   what="the progress dialog active")

    def wait_takes_input(self):
        """Waits until the main window takes input again (its controls no longer greyed), and
        gives the time it saw that."""
        compress = self.control("the Compress button")
        return wait_until(lambda: has_state(compress, "enabled") and time.monotonic(),
                          interval=0.01, what="the window enabled again")

    @staticmethod
    def hold(path):
        return _GdbHold()


class _GdbHold:
    """A long command on Linux: gdb holds its thread at a read of the source."""

    def __init__(self):
        self._hold = None

    def attach(self, program):
        """Before the command starts."""
        from command_hold import CommandHold

        self._hold = CommandHold(program.process.pid)

    def wait_held(self):
        self._hold.wait_held()

    def release_once_cancelled(self, view):
        """Once the program has taken the cancel (its progress observer says a stop was asked
        for), lets the command go on."""
        self._hold.release_once_cancelled()

    release_once_closed = release_once_cancelled

    def close(self):
        if self._hold is not None:
            self._hold.release()


class WineView(_View):
    """The Windows build under Wine, as the probe shows it."""

    name = "wine"
    NO_SUCH_FILE = "File not found."
    # Windows' wording or Wine's.
    NAME_TOO_LONG = ("The filename or extension is too long.", "File name is too long.")
    # Wine answers the ping as it reads it (Desktop.settle).
    settle_title = MAIN_WINDOW_TITLE

    _CLASSES = {"the name box": ("Edit", None),
                "the Compress button": ("Button", "Compress"),
                "the Uncompress button": ("Button", "Uncompress"),
                "the level box": ("ComboBox", None)}

    @staticmethod
    def written(path):
        """The name Wine gives a file of the Linux file system."""
        return "Z:" + path.replace("/", "\\")

    @classmethod
    def names(cls, shown, path):
        # The dialogs and drops may hand over another case of the name.
        return shown.lower() == cls.written(path).lower()

    def find(self, control):
        if control == "the OK button":
            box = self._window("#32770")
            return box and box.control(cls="Button", text="OK")
        if control == "the Cancel button":
            dialog = self.progress_dialog()
            return dialog and dialog.control(cls="Button", text="Cancel")
        main = self.program.main_window()
        if main is None:
            return None
        if control == "the picker button":
            # The one button with a picture, named by its tooltip where it has a name.
            return (main.control(cls="Button", text="") or
                    main.control(cls="Button", text=PICKER_TITLE))
        cls, text = self._CLASSES[control]
        return main.control(cls=cls, text=text)

    def _window(self, cls):
        return next((w for w in self.program.windows() if w.__dict__["class"] == cls), None)

    def centre(self, control):
        return self.control(control).centre

    def text(self, control):
        return self.find(control).text

    def name_read_out(self, control):
        return self.find(control).text

    def _focus_in(self, window_title, matches):
        window, control = self.program.focus()
        return (window is not None and window.text == window_title and control is not None and
                matches(control))

    def focus_on(self, control):
        cls, text = self._CLASSES[control]
        return self._focus_in(MAIN_WINDOW_TITLE, lambda c: c.__dict__["class"] == cls and
                              (text is None or c.text == text))

    def message_box(self):
        box = self.program.message_box()
        # The program breaks a line too long for the box; a person reads one text.
        return box and MessageBox(box.title, box.text.replace("\n", ""), box.buttons)

    def wait_box_active(self):
        wait_until(lambda: (lambda w: w is not None and w.__dict__["class"] == "#32770")(
            self.program.focus()[0]), what="the box active")

    def wait_main_window_active(self):
        """For Wine and for the X server."""
        wait_until(lambda: (lambda w: w is not None and w.text == MAIN_WINDOW_TITLE)(
            self.program.focus()[0]) and self.desktop.active_window_name() == MAIN_WINDOW_TITLE,
            what="the main window active")

    def picker_shown(self):
        return any(w.text == PICKER_TITLE for w in self.program.windows())

    def picker_active(self):
        window = self.program.focus()[0]
        return window is not None and window.text == PICKER_TITLE

    def wait_picker_name_field(self):
        """The file dialog takes the keys in its name field once it is active."""
        self.wait_picker(True)

    def choose_in_picker(self, name):
        listed = wait_until(lambda: next((w.item(name) for w in self.program.windows()
                                          if w.text == PICKER_TITLE), None),
                            what=f"{name} in the list")
        self.desktop.double_click_at(*listed.centre)

    def progress_dialog(self):
        return self._window("TZlibCompressProgress")

    def wait_progress_dialog_has_keys(self):
        """Waits until the progress dialog is the foreground window for Wine and the X server,
        with the focus on its Cancel button."""
        wait_until(lambda: self._focus_in(PROGRESS_TITLE, lambda c: c.__dict__["class"] ==
                                          "Button" and c.text == "Cancel") and
                   self.desktop.active_window_name() == PROGRESS_TITLE,
                   what="the dialog active, the focus on Cancel")

    def wait_takes_input(self):
        """The Windows build greys nothing during a command: nothing to see here."""
        return None

    @staticmethod
    def hold(path):
        return _GateHold(path)


class _GateHold:
    """A long command under Wine: the read gate holds the reads of its source after the first
    few."""

    def __init__(self, path):
        from read_gate import ReadGate

        self._gate = ReadGate(path, passing_reads=4)

    def attach(self, program):
        pass  # the gate holds whichever process reads

    def wait_held(self):
        self._gate.wait_held()

    def release_once_cancelled(self, view):
        """Waits until the dialog has taken the cancel, then lets the command go on. The
        dialog turns its button off as it takes the cancel; once it has answered the probe's
        next message (each look sends one to every window), the cancel is in."""
        wait_until(lambda: not view.find("the Cancel button").enabled,
                   what="Cancel turned off")
        view.find("the Cancel button")
        self._gate.release()

    def release_once_closed(self, view):
        """The close shows nothing in the program until the command has ended. The window
        manager handles the click, then sends the close to the program ahead of the ping that
        settle() sends it, which Wine answers as it reads it: by then Wine has posted the close
        to the window. The probe's first message to the window may be answered before the close
        is handled, its second only after."""
        view.desktop.settle(MAIN_WINDOW_TITLE)
        view.program.windows()
        view.program.windows()
        self._gate.release()

    def close(self):
        self._gate.close()


class _PersonMixin:
    view_class = None

    def start(self, *args, cwd=None):
        """Starts the program in the test's folder (or `cwd`) and gives its view; the program
        is self.view.program."""
        program = super().start(*args, cwd=cwd)
        self.view = self.view_class(self, program)
        return self.view

    def hold(self, path):
        """A hold on the long command that reads the file at `path`: made before the program
        starts, attached (`attach(program)`) before the command starts; let go at the end of
        the test, or sooner by `close()` (safe to call again)."""
        hold = self.view_class.hold(path)
        self.addCleanup(hold.close)
        return hold

    def screenshot_of_build(self, what):
        """A screenshot named for the build: realinput-linux-WHAT.png, realinput-wine-WHAT.png."""
        self.screenshot(f"realinput-{self.view_class.name}-{what}.png")


class LinuxTest(_PersonMixin, QtProgramTest):
    view_class = LinuxView


class WineTest(_PersonMixin, WineProgramTest):
    view_class = WineView


BUILDS = {"linux": LinuxTest, "wine": WineTest}


def __getattr__(name):
    # PersonTest, chosen when a shared suite asks for it: a suite of one build imports this
    # module without REALINPUT_VIEW.
    if name == "PersonTest":
        view = os.environ.get("REALINPUT_VIEW")
        if view not in BUILDS:
            raise RuntimeError(f"REALINPUT_VIEW must name the build, one of {sorted(BUILDS)}; "
                               f"it is {view!r}")
        return BUILDS[view]
    raise AttributeError(name)
