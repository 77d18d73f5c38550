"""The picker by keyboard on both builds, with real keys: Alt+Down and F4 in the name box open
it, a file is chosen by its name and Enter, Esc leaves the box as it was, and the focus is back
in the name box each time; its picture button is named by its tooltip, as a screen reader (or
the probe) reads it. What one build alone has: linux_keyboard_test.py (the level box keeping
what is typed, Enter, Alt with a letter, a long name in an error box) and wine_keyboard_test.py
(the picker button's glyph at two densities)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from person import PICKER_TITLE, PersonTest  # noqa: E402


class Keyboard(PersonTest):
    def test_the_picker_opens_from_the_name_box_by_keyboard(self):
        self.write("data.bin", b"chosen")
        view = self.start()
        # The picture button is named by its tooltip.
        self.assertEqual(view.name_read_out("the picker button"), PICKER_TITLE)
        view.wait_focus("the name box")
        self.desktop.key("alt+Down")
        view.wait_picker(True)
        # The dialog's name field has the focus: the file is chosen by its name and Enter.
        view.wait_picker_name_field()
        self.desktop.type_text(view.written(self.path("data.bin")))
        self.desktop.key("Return")
        view.wait_picker(False)
        view.wait_names(self.path("data.bin"))
        view.wait_focus("the name box")

        # F4 opens it too; Esc leaves the box as it was.
        view.click("the name box")
        view.wait_focus("the name box")
        self.desktop.key("F4")
        view.wait_picker(True)
        self.desktop.key("Escape")
        view.wait_picker(False)
        view.wait_focus("the name box")
        self.assertTrue(view.names(view.text("the name box"), self.path("data.bin")),
                        view.text("the name box"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
