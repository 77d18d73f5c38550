"""The Windows build under Wine meets a destination the file system cannot hold: a file whose
name has 255 characters typed into the name box, then Compress. Its compressed file's name
would have 259: the error box names that file and the system's reason, and nothing is
written."""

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
        # The folder as Wine names it (a drive letter mapped onto the Unix path), then the
        # system's text: Windows' wording or Wine's.
        self.assertTrue(box.text.startswith('Cannot create file "'), box.text)
        self.assertTrue(any(box.text.endswith("\\" + name + '.zip". ' + reason)
                            for reason in ("The filename or extension is too long.",
                                           "File name is too long.")), box.text)
        self.assertEqual(box.buttons, ["OK"])
        self.screenshot("realinput-wine-name-too-long.png")
        self.desktop.key("Return")
        wait_until(lambda: program.message_box() is None, what="the box to close")
        wait_until(lambda: program.focus()[0] is not None and
                   program.focus()[0].text == MAIN_WINDOW_TITLE, what="the main window active")
        self.assertEqual(os.listdir(self.folder), [name])


if __name__ == "__main__":
    unittest.main(verbosity=2)
