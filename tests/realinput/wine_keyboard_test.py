"""What only the Windows build under Wine has of its picker button as a person sees it: the
picture button carries its tooltip as its name, and its glyph is drawn on the button's own face
at 96 and at 192 pixels per inch (no grey square around it). (The picker by keyboard on both
builds: keyboard_test.py.)"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from display import MAIN_WINDOW_TITLE, wait_until  # noqa: E402
from person import PICKER_TITLE, WineTest  # noqa: E402


class Keyboard(WineTest):
    def test_the_picker_button_is_named_and_its_glyph_has_no_square(self):
        self.addCleanup(self.set_dpi, 96)
        for dpi in (96, 192):
            with self.subTest(dpi=dpi):
                self.set_dpi(dpi)
                program = self.start().program
                button = wait_until(lambda: program.main_window().control(
                    cls="Button", text=PICKER_TITLE), what="the picker button by its name")
                scale = dpi // 96
                left, top, right, bottom = button.rect
                x, y = button.centre
                # The glyph (16 pixels square at 1x) sits in the button's middle; its top
                # rows are transparent. Beside it, inside the frame, is the button's face.
                wait_until(lambda: self.desktop.active_window_name() == MAIN_WINDOW_TITLE)
                glyph_top = y - 8 * scale
                face = self.desktop.pixels(left + 3 * scale, glyph_top + scale, 1, 1)[0][0]
                corner = self.desktop.pixels(x - 6 * scale, glyph_top + scale, 1, 1)[0][0]
                folder = self.desktop.pixels(x, y, 1, 1)[0][0]
                self.screenshot(f"realinput-wine-picker-{dpi}dpi.png")
                self.assertEqual(corner, face, "the glyph's transparent part shows the face")
                self.assertNotEqual(folder, face, "the glyph is drawn")
                self.assertEqual(program.close(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
