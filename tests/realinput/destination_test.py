"""A destination the file system cannot hold, met the way a person meets it, on both builds: a
file whose name has 255 characters (the most a name may have) typed into the name box, then
Compress. Its compressed file's name would have 259: the error box names that file and the
system's reason, and nothing is written. (Wine's error box naming a long path at two densities:
wine_destination_test.py.)"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from display import wait_until  # noqa: E402
from person import PersonTest  # noqa: E402


class Destination(PersonTest):
    def test_a_name_too_long_is_a_creation_failure(self):
        name = "n" * 255
        self.write(name, b"a report that would compress well\n" * 2000)
        view = self.start()
        view.click("the name box")
        self.desktop.type_text(name)
        wait_until(lambda: view.text("the name box") == name, what="the whole name in the box")

        view.click("the Compress button")
        box = view.wait_for_message_box()
        # The folder as the build names it, then the system's reason (on Windows, its wording
        # or Wine's).
        destination = os.path.join(os.path.realpath(self.folder), name + ".zip")
        self.assertIn(box.text, [view.error_text("create", destination, reason)
                                 for reason in view.NAME_TOO_LONG])
        self.assertEqual(box.buttons, ["OK"])
        self.screenshot_of_build("name-too-long")
        view.answer("click")
        self.assertEqual(os.listdir(self.folder), [name])


if __name__ == "__main__":
    unittest.main(verbosity=2)
