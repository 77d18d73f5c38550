"""A destination the file system cannot hold, met the way a person meets it: a file whose
name has 255 characters (the most a name may have) typed into the name box, then Compress.
Its compressed file's name would have 259: the error box names that file and the system's
reason, and nothing is written."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import MAIN_WINDOW_TITLE, QtProgramTest, wait_until  # noqa: E402


class Destination(QtProgramTest):
    def test_a_name_too_long_is_a_creation_failure(self):
        name = "n" * 255
        self.write(name, b"a report that would compress well\n" * 2000)
        program = self.start()
        program.click(program.control("text", "Source file:"))
        self.desktop.type_text(name)
        wait_until(lambda: program.text(program.find("text", "Source file:")) == name,
                   what="the whole name in the box")

        program.click(program.control("push button", "Compress"))
        box = program.wait_for_message_box()
        destination = os.path.join(os.path.realpath(self.folder), name + ".zip")
        self.assertEqual(box.text, f'Cannot create file "{destination}". File name too long.')
        self.assertEqual(box.buttons, ["OK"])
        self.screenshot("realinput-linux-name-too-long.png")
        program.click(program.control("push button", "OK"))
        wait_until(lambda: program.message_box() is None, what="the box to close")
        wait_until(lambda: self.desktop.active_window_name() == MAIN_WINDOW_TITLE,
                   what="the main window active")
        self.assertEqual(os.listdir(self.folder), [name])


if __name__ == "__main__":
    unittest.main(verbosity=2)
