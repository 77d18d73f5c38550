"""Long commands on the Windows build under Wine with real input: the progress dialog stopped
by a click on Cancel, by Esc and by its close box; each time the command stops at once, shows
no box, leaves the older destination byte for byte and no other file, and the main window is
active again with the focus where it was. A click on the main window's title bar leaves the
dialog active, so that Esc still cancels; the main window's close box cancels the command and
ends the program. Also which window is active once the picker closes.

Each command is long by construction: the read gate (read_gate.py) holds its source's reads
after the first few until the program has taken the cancel or the close, so no verdict depends
on how fast the machine compresses."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import MAIN_WINDOW_TITLE, WineProgramTest, wait_until  # noqa: E402
from long_command import OLDER, put_source  # noqa: E402
from read_gate import ReadGate  # noqa: E402

DIALOG_CLASS = "TZlibCompressProgress"
DIALOG_TITLE = "zlibcompress"
PICKER_BUTTON_ID = 102  # SbFile: 100 plus its place in the form's description


def window_class(window):
    return window.__dict__["class"]


class Progress(WineProgramTest):
    def control(self, program, cls, text=None, id=None):
        return wait_until(lambda: program.main_window().control(cls=cls, text=text, id=id),
                          what=f"a {cls} {text or ''}")

    def dialog(self, program):
        return next((w for w in program.windows() if window_class(w) == DIALOG_CLASS), None)

    def focus_on(self, program, window_title, cls, text=None):
        """Whether `window_title` is the foreground window for Wine and for the X server, with
        the focus on a control of class `cls` (and text)."""
        window, control = program.focus()
        return (window is not None and window.text == window_title and control is not None and
                window_class(control) == cls and (text is None or control.text == text) and
                self.desktop.active_window_name() == window_title)

    def wait_focus(self, program, cls, text=None):
        wait_until(lambda: self.focus_on(program, MAIN_WINDOW_TITLE, cls, text),
                   what=f"the main window active, the focus on a {cls} {text or ''}")

    def start_long_compress(self):
        """Starts compressing a big file at Max, by keyboard, with the focus left on Compress;
        returns the program, its progress dialog once it shows and the gate that holds it."""
        put_source(self.path("big"))
        self.write("big.zip", OLDER)
        gate = ReadGate(self.path("big"), passing_reads=4)
        self.addCleanup(gate.close)
        program = self.start("big")
        self.wait_focus(program, "Edit")
        self.desktop.key("Tab")  # to the level box, its text selected
        self.desktop.type_text("Max")
        wait_until(lambda: self.control(program, "ComboBox").text == "Max", what="Max typed")
        self.desktop.key("Tab")
        self.wait_focus(program, "Button", "Compress")
        uncompress = self.control(program, "Button", "Uncompress").centre
        self.desktop.key("space")
        # The window takes no input during the command, before the dialog shows as after: a
        # click on Uncompress (which would fail on the older file) is dropped, not kept.
        self.desktop.click_at(*uncompress)
        dialog = wait_until(lambda: self.dialog(program), what="the progress dialog")
        gate.wait_held()
        return program, dialog, gate

    def expect_nothing_harmed(self):
        self.assertEqual(self.read("big.zip"), OLDER)
        self.assertEqual(sorted(os.listdir(self.folder)), ["big", "big.zip"])

    def release_once_cancelled(self, program, gate):
        """Waits until the dialog has taken the cancel, then lets the command go on. The
        dialog turns its button off as it takes the cancel; once it has answered the probe's
        next message (each look sends one to every window), the cancel is in."""
        wait_until(lambda: not self.cancel_button(program).enabled, what="Cancel turned off")
        self.cancel_button(program)
        gate.release()

    def cancel_button(self, program):
        return self.dialog(program).control(cls="Button", text="Cancel")

    def cancel(self, program, dialog, gate, how):
        """Cancels the command `how` a person would, and reports how long the dialog took to
        go from the moment the click or key was sent (the command, held until the program has
        taken the cancel, ends later by the gate's time)."""
        if how == "escape":
            wait_until(lambda: self.focus_on(program, DIALOG_TITLE, "Button", "Cancel"),
                       what="the dialog active, the focus on Cancel")
        dialog_window = self.desktop.window_id(DIALOG_TITLE)
        with self.desktop.watch([dialog_window]) as watch:
            if how == "click":
                sent = self.desktop.click_at(*dialog.control(cls="Button", text="Cancel").centre)
            elif how == "escape":
                sent = self.desktop.key("Escape")
            else:
                sent = self.desktop.click_close_box(DIALOG_TITLE)
            self.release_once_cancelled(program, gate)
            wait_until(lambda: self.dialog(program) is None, what="the dialog to close")
            gone = wait_until(lambda: watch.gone_at(dialog_window), what="the dialog's X window")
        print(f"cancel by {how}: the dialog went {gone - sent:.2f} s after the input "
              f"(load average {os.getloadavg()[0]:.2f})", flush=True)

    def test_every_way_to_cancel_stops_the_command_and_gives_the_focus_back(self):
        for how in ("click", "escape", "close box"):
            with self.subTest(how):
                program, dialog, gate = self.start_long_compress()
                self.screenshot(f"realinput-wine-progress-{how}.png")
                self.cancel(program, dialog, gate, how)
                # The window takes input again only once the command has ended and cleaned up.
                self.wait_focus(program, "Button", "Compress")
                self.assertIsNone(program.message_box())
                self.expect_nothing_harmed()
                self.assertEqual(program.close(), 0)
                os.remove(self.path("big"))

    def test_a_click_on_the_main_window_leaves_the_keyboard_to_the_dialog(self):
        program, dialog, gate = self.start_long_compress()
        self.desktop.click_title_bar(MAIN_WINDOW_TITLE)
        # Once the window manager and the program have handled the click, the dialog is (still)
        # the active window, and Esc cancels.
        self.desktop.settle(MAIN_WINDOW_TITLE)
        self.cancel(program, dialog, gate, "escape")
        self.wait_focus(program, "Button", "Compress")
        self.assertIsNone(program.message_box())
        self.expect_nothing_harmed()

    def test_closing_the_main_window_during_a_command_ends_the_program(self):
        program, dialog, gate = self.start_long_compress()
        self.desktop.click_close_box(MAIN_WINDOW_TITLE)
        # The close shows nothing in the program until the command has ended. The window
        # manager handles the click, then sends the close to the program ahead of the ping that
        # settle() sends it, which Wine answers as it reads it: by then Wine has posted the
        # close to the window. The probe's first message to the window may be answered before
        # the close is handled, its second only after.
        self.desktop.settle(MAIN_WINDOW_TITLE)
        program.windows()
        program.windows()
        gate.release()
        self.assertEqual(program.process.wait(60), 0)
        self.expect_nothing_harmed()

    def test_the_main_window_is_active_again_after_the_picker(self):
        self.write("report.txt", b"a report\n")
        program = self.start()
        self.wait_focus(program, "Edit")
        for answer in ("Escape", "Return"):
            with self.subTest(answer):
                self.desktop.click_at(*self.control(program, "Button", id=PICKER_BUTTON_ID).centre)
                picker = wait_until(lambda: next((w for w in program.windows()
                                                  if window_class(w) == "#32770"), None),
                                    what="the picker")
                wait_until(lambda: program.focus()[0] is not None and
                           program.focus()[0].hwnd == picker.hwnd, what="the picker active")
                if answer == "Return":
                    self.desktop.type_text(self.windows_path("report.txt"))
                self.desktop.key(answer)
                wait_until(lambda: not any(window_class(w) == "#32770" for w in program.windows()),
                           what="the picker to close")
                # The picker button hands the focus back when clicked: it is the name box's.
                self.wait_focus(program, "Edit")
        self.assertEqual(self.control(program, "Edit").text, self.windows_path("report.txt"))

    def windows_path(self, name):
        """The name of a file of the test's folder as the program under Wine sees it."""
        return "Z:" + self.path(name).replace("/", "\\")


if __name__ == "__main__":
    unittest.main(verbosity=2)
