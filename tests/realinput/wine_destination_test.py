"""What only the Windows build under Wine has of long names: an error box naming a long path,
at 96 and at 192 pixels per inch on a 1280 by 1024 screen: the box, its whole text (wrapped
inside the name) and its OK button lie on the screen. (A name too long for the file system,
on both builds: destination_test.py.)"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from display import wait_until  # noqa: E402
from person import WineTest, WineView  # noqa: E402


class Destination(WineTest):
    def test_an_error_box_naming_a_long_path_shows_whole_on_the_screen(self):
        name = "n" * 200 + ".txt"
        expected = f'Cannot open file "{WineView.written(self.path(name))}". File not found.'
        screen_width, screen_height = self.desktop.size
        self.addCleanup(self.set_dpi, 96)
        for dpi in (96, 192):
            with self.subTest(dpi=dpi):
                self.set_dpi(dpi)
                view = self.start(name)
                program = view.program
                view.click("the Compress button")
                # The box's text as it shows, in the lines it is broken into.
                box = program.wait_for_message_box()
                window = next(w for w in program.windows() if w.__dict__["class"] == "#32770")
                ok = window.control(cls="Button", text="OK")
                self.screenshot(f"realinput-wine-long-name-{dpi}dpi.png")
                self.assertEqual(box.text.replace("\n", ""), expected)
                self.assertIn("\n", box.text, "a line wider than the screen would be broken")
                for rect in (window.rect, ok.rect):
                    left, top, right, bottom = rect
                    self.assertTrue(0 <= left < right <= screen_width and
                                    0 <= top < bottom <= screen_height, (rect, box.text))
                # The text's own control lies inside the box: nothing of it is cut.
                label = window.control(cls="Static", id=0xFFFF).rect
                self.assertTrue(window.rect[0] <= label[0] and window.rect[1] <= label[1] and
                                label[2] <= window.rect[2] and label[3] <= window.rect[3],
                                (label, window.rect))
                self.desktop.click_at(*ok.centre)
                wait_until(lambda: program.message_box() is None, what="the box to close")
                self.assertEqual(program.close(), 0)
                self.assertEqual(os.listdir(self.folder), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
