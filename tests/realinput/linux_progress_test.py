"""Long commands on the Linux build with real input: the progress dialog stopped by a click on
Cancel, by Esc and by its close box, and the main window closed during a command. Each time
the command stops at once, shows no box, leaves the older destination byte for byte and no
other file; after a cancel the main window is active again with the focus where it was. A click
on the main window's title bar during a command leaves Esc to the dialog.

Each command is long by construction: a debugger holds its thread at a read of the source
(command_hold.py) until the program has taken the cancel, so no verdict depends on how fast
the machine compresses."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from command_hold import CommandHold  # noqa: E402
from desktop import MAIN_WINDOW_TITLE, QtProgramTest, has_state, wait_until  # noqa: E402
from long_command import OLDER, put_source  # noqa: E402

DIALOG_TITLE = "zlibcompress"


class Progress(QtProgramTest):
    def dialog(self, program):
        """The progress dialog, while it shows."""
        return next((w for w in program.windows()
                     if w.name == DIALOG_TITLE and program.find("progress bar", within=w)), None)

    def focus_is(self, program, role, name):
        focused = program.focused()
        return focused is not None and focused.getRoleName() == role and focused.name == name

    def start_long_compress(self):
        """Starts compressing a big file at Max, by keyboard, with the focus left on Compress;
        returns the program and the hold on its command once the progress dialog shows."""
        put_source(self.path("big"))
        self.write("big.zip", OLDER)
        program = self.start("big")
        hold = CommandHold(program.process.pid)
        self.addCleanup(hold.release)
        wait_until(lambda: self.focus_is(program, "text", "Source file:"), what="the name box")
        self.desktop.key("Tab")  # to the level box, its text selected
        self.desktop.type_text("Max")
        wait_until(lambda: program.find("combo box").name == "Max", what="the level typed")
        self.desktop.key("Tab")
        wait_until(lambda: self.focus_is(program, "push button", "Compress"), what="Compress")
        self.desktop.key("space")
        # The window takes no input during the command, before the dialog shows as after: a
        # click on Uncompress (which would fail on the older file) is dropped, not kept.
        self.desktop.click_at(*self.centre(program.control("push button", "Uncompress")))
        wait_until(lambda: self.dialog(program), what="the progress dialog")
        hold.wait_held()
        return program, hold

    @staticmethod
    def centre(accessible):
        x, y, width, height = accessible.queryComponent().getExtents(0)
        return x + width // 2, y + height // 2

    def expect_nothing_harmed(self):
        self.assertEqual(self.read("big.zip"), OLDER)
        self.assertEqual(sorted(os.listdir(self.folder)), ["big", "big.zip"])

    def cancel(self, program, hold, how):
        """Cancels the command `how` a person would, and reports how long the dialog took to
        go from the moment the click or key was sent (the command, held until the program has
        taken the cancel, ends later by the debugger's time)."""
        dialog = self.dialog(program)
        if how == "escape":
            wait_until(lambda: self.desktop.active_window_name() == DIALOG_TITLE,
                       what="the dialog active")
        compress = program.control("push button", "Compress")
        dialog_window = self.desktop.window_id(DIALOG_TITLE)
        with self.desktop.watch([dialog_window]) as watch:
            if how == "click":
                sent = program.click(program.find("push button", "Cancel", within=dialog))
            elif how == "escape":
                sent = self.desktop.key("Escape")
            else:
                sent = self.desktop.click_close_box(DIALOG_TITLE)
            hold.release_once_cancelled()
            # The dialog goes at once; the window takes input again once the command has
            # stopped and cleaned up.
            ended = wait_until(lambda: has_state(compress, "enabled") and time.monotonic(),
                               interval=0.01, what="the window enabled again")
            wait_until(lambda: self.dialog(program) is None, what="the dialog to close")
            gone = wait_until(lambda: watch.gone_at(dialog_window), what="the dialog's X window")
        print(f"cancel by {how}: the dialog went {gone - sent:.2f} s and the command ended "
              f"{ended - sent:.2f} s after the input (load average {os.getloadavg()[0]:.2f})",
              flush=True)

    def cancel_and_check(self, how):
        program, hold = self.start_long_compress()
        self.screenshot(f"realinput-linux-progress-{how}.png")
        self.cancel(program, hold, how)
        self.expect_cancelled(program)

    def expect_cancelled(self, program):
        # The window takes input again only once the command has ended and cleaned up.
        wait_until(lambda: self.focus_is(program, "push button", "Compress"),
                   what="the focus back on Compress")
        wait_until(lambda: self.desktop.active_window_name() == MAIN_WINDOW_TITLE,
                   what="the main window active")
        self.assertIsNone(program.message_box())
        self.expect_nothing_harmed()
        # The next command runs as usual.
        os.remove(self.path("big"))
        self.desktop.key("space")
        box = program.wait_for_message_box()
        self.assertTrue(box.text.startswith('Cannot open file "'), box.text)
        self.desktop.key("Return")
        wait_until(lambda: program.message_box() is None, what="the box to close")

    def test_cancel_by_a_click_on_cancel(self):
        self.cancel_and_check("click")

    def test_cancel_by_escape(self):
        self.cancel_and_check("escape")

    def test_cancel_by_the_dialogs_close_box(self):
        self.cancel_and_check("close box")

    def test_a_click_on_the_main_window_leaves_the_keyboard_to_the_dialog(self):
        program, hold = self.start_long_compress()
        wait_until(lambda: self.desktop.active_window_name() == DIALOG_TITLE,
                   what="the dialog active")
        self.desktop.click_title_bar(MAIN_WINDOW_TITLE)
        # Once the window manager has handled the click (it sets the focus of Qt's windows
        # itself), the dialog is still the active window, and Esc cancels.
        self.desktop.settle()
        wait_until(lambda: self.desktop.active_window_name() == DIALOG_TITLE,
                   what="the dialog active")
        self.cancel(program, hold, "escape")
        self.expect_cancelled(program)

    def test_closing_the_main_window_during_a_command_ends_the_program(self):
        program, hold = self.start_long_compress()
        self.desktop.click_close_box(MAIN_WINDOW_TITLE)
        hold.release_once_cancelled()
        self.assertEqual(program.process.wait(30), 0)
        self.expect_nothing_harmed()


if __name__ == "__main__":
    unittest.main(verbosity=2)
