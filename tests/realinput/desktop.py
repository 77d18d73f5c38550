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

A suite is a file `tests/realinput/<what>_test.py` (each file is one ctest,
`realinput_<what>_test`, labelled `full-realinput`). One written once for both builds derives
from `person.PersonTest` and speaks through `self.view`, person.py's view of the build that
REALINPUT_VIEW names (the controls as a person names them, the system's texts, how a name is
written, how a long command is held); one named `linux_<what>_test.py` or `wine_<what>_test.py`
holds what that build alone has, runs in that build only and derives from `person.LinuxTest`
or `person.WineTest` (or, below those, `QtProgramTest` or `WineProgramTest`). They start the
desktop for the class, give each test a fresh folder (`self.folder`, `self.write()`,
`self.read()`) and a program started there (`self.start(*args)`, closed by its close box at
the end, which must end it). One class per file: the accessibility client binds to the first
session bus it meets.

`desk.key("Tab")`, `desk.type_text("max")`, `desk.click_at(x, y)`, `desk.double_click_at(x, y)`,
`desk.active_window_name()`, `desk.click_close_box(title)`, `desk.screenshot(path)` and
`desk.drag_file(path, x, y)` (a real XDND drag from xdnd_source.py, let go at x, y) work for
both; on Wine, `window.item(text)` finds an entry of a list view (the picker's files). `wait_until(predicate)` polls until the predicate
gives a true value and returns it, or fails after a generous timeout: never a fixed sleep.
"""

# The parts, gathered here so that a suite imports one module: display.py (the desktop, input,
# screenshots, drags), qt_program.py (AT-SPI), wine_program.py (the probe), cases.py (the test
# classes). person.py, the view of each build over these, is imported on its own.
from cases import QtProgramTest, WineProgramTest  # noqa: E402
from display import (MAIN_WINDOW_TITLE, TIMEOUT, Desktop, MessageBox, WaitTimeout,  # noqa: E402
                     wait_until)
from qt_program import QtProgram, has_state, showing  # noqa: E402
from wine_program import ProbeWindow, WineProgram, WineSession  # noqa: E402

__all__ = ["MAIN_WINDOW_TITLE", "TIMEOUT", "Desktop", "MessageBox", "ProbeWindow", "QtProgram",
           "QtProgramTest", "WaitTimeout", "WineProgram", "WineProgramTest", "WineSession",
           "has_state", "showing", "wait_until"]
