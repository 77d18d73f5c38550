"""What only the Windows build under Wine has of its commands, with real clicks and keys: a
Win32 button takes the focus when pressed, and the picker's hands it back to the name box, so
that Tab goes on from there and not from a button outside the tab order. (The commands as both
builds have them: commands_test.py.)"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from person import WineTest  # noqa: E402


class Commands(WineTest):
    def test_the_focus_is_back_in_the_name_box_after_the_picker(self):
        view = self.start("report.txt")
        view.wait_focus("the name box")
        view.click("the picker button")
        view.wait_picker(True)
        self.desktop.key("Escape")
        view.wait_focus("the name box", timeout=10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
