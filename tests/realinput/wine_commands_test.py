"""What only the Windows build under Wine has of its commands, with real clicks and keys: a
Win32 button takes the focus when pressed, and the picker's hands it back to the name box, so
that Tab goes on from there and not from a button outside the tab order; and which window is
active once the picker closes, answered by Esc or by a name and Enter. (The commands as both
builds have them: commands_test.py.)"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from display import wait_until  # noqa: E402
from person import WineTest  # noqa: E402

PICKER_BUTTON_ID = 102  # SbFile: 100 plus its place in the form's description


def window_class(window):
    return window.__dict__["class"]


class Commands(WineTest):
    def test_the_focus_is_back_in_the_name_box_after_the_picker(self):
        view = self.start("report.txt")
        view.wait_focus("the name box")
        view.click("the picker button")
        view.wait_picker(True)
        self.desktop.key("Escape")
        view.wait_focus("the name box")

    def test_the_main_window_is_active_again_after_the_picker(self):
        self.write("report.txt", b"a report\n")
        view = self.start()
        program = view.program
        view.wait_focus("the name box", window_active=True)
        for answer in ("Escape", "Return"):
            with self.subTest(answer):
                # The picker button found by its id, whatever its text.
                self.desktop.click_at(*wait_until(lambda: program.main_window().control(
                    cls="Button", id=PICKER_BUTTON_ID), what="the picker button").centre)
                picker = wait_until(lambda: next((w for w in program.windows()
                                                  if window_class(w) == "#32770"), None),
                                    what="the picker")
                wait_until(lambda: program.focus()[0] is not None and
                           program.focus()[0].hwnd == picker.hwnd, what="the picker active")
                if answer == "Return":
                    self.desktop.type_text(view.written(self.path("report.txt")))
                self.desktop.key(answer)
                wait_until(lambda: not any(window_class(w) == "#32770" for w in program.windows()),
                           what="the picker to close")
                # The picker button hands the focus back when clicked: it is the name box's.
                view.wait_focus("the name box", window_active=True)
        self.assertEqual(view.text("the name box"), view.written(self.path("report.txt")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
