"""The Windows build under Wine meets names too long: a file whose name has 255 characters
typed into the name box, then Compress. Its compressed file's name would have 259: the error
box names that file and the system's reason, and nothing is written. And an error box naming
a long path, at 96 and at 192 pixels per inch on a 1280 by 1024 screen: the box, its whole
text (wrapped inside the name) and its OK button lie on the screen."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import MAIN_WINDOW_TITLE, WineProgramTest, wait_until  # noqa: E402


class Destination(WineProgramTest):
    def control(self, program, cls, text=None):
        return wait_until(lambda: program.main_window().control(cls=cls, text=text),
                          what=f"a {cls} {text or ''}")

    def test_a_name_too_long_is_a_creation_failure(self):
        name = "n" * 255
        self.write(name, b"a report that would compress well\n" * 2000)
        program = self.start()
        self.desktop.click_at(*self.control(program, "Edit").centre)
        self.desktop.type_text(name)
        wait_until(lambda: self.control(program, "Edit").text == name,
                   what="the whole name in the box")

        self.desktop.click_at(*self.control(program, "Button", "Compress").centre)
        box = program.wait_for_message_box()
        text = box.text.replace("\n", "")  # the lines as the box wraps them, joined
        # The folder as Wine names it (a drive letter mapped onto the Unix path), then the
        # system's text: Windows' wording or Wine's.
        self.assertTrue(text.startswith('Cannot create file "'), box.text)
        self.assertTrue(any(text.endswith("\\" + name + '.zip". ' + reason)
                            for reason in ("The filename or extension is too long.",
                                           "File name is too long.")), box.text)
        self.assertEqual(box.buttons, ["OK"])
        self.screenshot("realinput-wine-name-too-long.png")
        self.desktop.key("Return")
        wait_until(lambda: program.message_box() is None, what="the box to close")
        wait_until(lambda: program.focus()[0] is not None and
                   program.focus()[0].text == MAIN_WINDOW_TITLE, what="the main window active")
        self.assertEqual(os.listdir(self.folder), [name])

    def test_an_error_box_naming_a_long_path_shows_whole_on_the_screen(self):
        name = "n" * 200 + ".txt"
        # The name as Wine gives a file of the Linux file system.
        windows_name = "Z:" + self.path(name).replace("/", "\\")
        expected = f'Cannot open file "{windows_name}". File not found.'
        screen_width, screen_height = self.desktop.size
        self.addCleanup(self.set_dpi, 96)
        for dpi in (96, 192):
            with self.subTest(dpi=dpi):
                self.set_dpi(dpi)
                program = self.start(name)
                self.desktop.click_at(*self.control(program, "Button", "Compress").centre)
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
