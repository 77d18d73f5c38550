"""Long commands on both builds with real input: the progress dialog stopped by a click on
Cancel, by Esc and by its close box, and the main window closed during a command. Each time
the command stops at once, shows no box, leaves the older destination byte for byte and no
other file; after a cancel the main window is active again with the focus where it was, and
the next command runs. A click on the main window's title bar during a command leaves the
dialog active, so that Esc still cancels; the main window's close box cancels the command and
ends the program with status 0.

Each command is long by construction, held part-way until the program has taken the cancel or
the close (person.py's hold: on Linux a debugger holds its thread at a read of the source,
command_hold.py; under Wine the read gate holds its reads after the first few, read_gate.py),
so no verdict depends on how fast the machine compresses."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from display import MAIN_WINDOW_TITLE, wait_until  # noqa: E402
from long_command import OLDER, put_source  # noqa: E402
from person import PROGRESS_TITLE, PersonTest  # noqa: E402


class Progress(PersonTest):
    def start_long_compress(self):
        """Starts compressing a big file at Max, by keyboard, with the focus left on Compress;
        returns the view and the hold on its command once the progress dialog shows."""
        put_source(self.path("big"))
        self.write("big.zip", OLDER)
        hold = self.hold(self.path("big"))
        view = self.start("big")
        hold.attach(view.program)
        # Let go before the program is closed at the end, should the test fail while held.
        self.addCleanup(hold.close)
        view.wait_focus("the name box", window_active=True)
        self.desktop.key("Tab")  # to the level box, its text selected
        self.desktop.type_text("Max")
        view.wait_text("the level box", "Max")
        self.desktop.key("Tab")
        view.wait_focus("the Compress button", window_active=True)
        uncompress = view.centre("the Uncompress button")
        self.desktop.key("space")
        # The window takes no input during the command, before the dialog shows as after: a
        # click on Uncompress (which would fail on the older file) is dropped, not kept.
        self.desktop.click_at(*uncompress)
        view.wait_progress_dialog()
        hold.wait_held()
        return view, hold

    def expect_nothing_harmed(self):
        self.assertEqual(self.read("big.zip"), OLDER)
        self.assertEqual(sorted(os.listdir(self.folder)), ["big", "big.zip"])

    def cancel(self, view, hold, how):
        """Cancels the command `how` a person would, and reports how long the dialog took to
        go from the moment the click or key was sent (the command, held until the program has
        taken the cancel, ends later by the hold's time)."""
        if how == "escape":
            view.wait_progress_dialog_has_keys()
        dialog_window = self.desktop.window_id(PROGRESS_TITLE)
        with self.desktop.watch([dialog_window]) as watch:
            if how == "click":
                sent = view.click("the Cancel button")
            elif how == "escape":
                sent = self.desktop.key("Escape")
            else:
                sent = self.desktop.click_close_box(PROGRESS_TITLE)
            hold.release_once_cancelled(view)
            # The dialog goes at once; the window takes input again once the command has
            # stopped and cleaned up (where the build shows it: Linux greys the window).
            ended = view.wait_takes_input()
            wait_until(lambda: view.progress_dialog() is None, what="the dialog to close")
            gone = wait_until(lambda: watch.gone_at(dialog_window), what="the dialog's X window")
        command = "" if ended is None else f" and the command ended {ended - sent:.2f} s"
        print(f"cancel by {how}: the dialog went {gone - sent:.2f} s{command} after the input "
              f"(load average {os.getloadavg()[0]:.2f})", flush=True)

    def expect_cancelled(self, view):
        # The window takes input again only once the command has ended and cleaned up.
        view.wait_focus("the Compress button", window_active=True)
        self.assertIsNone(view.message_box())
        self.expect_nothing_harmed()
        # The next command runs as usual.
        os.remove(self.path("big"))
        self.desktop.key("space")
        box = view.answer("Return")
        self.assertTrue(box.text.startswith('Cannot open file "'), box.text)

    def cancel_and_check(self, how):
        view, hold = self.start_long_compress()
        self.screenshot_of_build(f"progress-{how}")
        self.cancel(view, hold, how)
        self.expect_cancelled(view)

    def test_cancel_by_a_click_on_cancel(self):
        self.cancel_and_check("click")

    def test_cancel_by_escape(self):
        self.cancel_and_check("escape")

    def test_cancel_by_the_dialogs_close_box(self):
        self.cancel_and_check("close box")

    def test_a_click_on_the_main_window_leaves_the_keyboard_to_the_dialog(self):
        view, hold = self.start_long_compress()
        view.wait_progress_dialog_has_keys()
        self.desktop.click_title_bar(MAIN_WINDOW_TITLE)
        # Once the window manager (and, where it answers, the program) has handled the click,
        # the dialog is still the active window, and Esc cancels.
        self.desktop.settle(view.settle_title)
        view.wait_progress_dialog_has_keys()
        self.cancel(view, hold, "escape")
        self.expect_cancelled(view)

    def test_closing_the_main_window_during_a_command_ends_the_program(self):
        view, hold = self.start_long_compress()
        self.desktop.click_close_box(MAIN_WINDOW_TITLE)
        hold.release_once_closed(view)
        self.assertEqual(view.program.process.wait(60), 0)
        self.expect_nothing_harmed()


if __name__ == "__main__":
    unittest.main(verbosity=2)
