"""Several files in one command on both builds, with real input: three names from the command
line (one missing) restored by keyboard, three files dragged from a real drag source onto the
window and compressed by mouse, each time one summary box and every file read back by zlib; a
batch cancelled by Esc while its second file is in hand; and a desktop verb (`--gui`), whose
only window is its progress dialog, cancelled by Esc.

The long commands are held part-way by the read gate on the file in hand (read_gate.py), on
both builds: it holds whichever file of the batch the test names, and a verb's command, which
starts as the program starts, before any debugger could be attached."""

import os
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from display import wait_until  # noqa: E402
from long_command import OLDER, put_source  # noqa: E402
from person import PROGRESS_TITLE, PersonTest  # noqa: E402

SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 1024


def content(name):
    """Each file's own text, told apart by its name."""
    return b"".join(b"%s, line %d\n" % (name.encode(), i) for i in range(3000))


class SeveralFiles(PersonTest):
    def shown_names(self, view):
        """The names the name box lists, each in double quotes, separated by a blank."""
        shown = view.text("the name box")
        self.assertTrue(shown.startswith('"') and shown.endswith('"'), shown)
        return shown[1:-1].split('" "')

    def test_three_names_from_the_command_line_restored_by_keyboard(self):
        for name in ("a.txt", "b c.txt"):
            self.write(name + ".zip", zlib.compress(content(name)))
        self.write("b c.txt", b"an older version")
        view = self.start("a.txt.zip", "gone.zip", "b c.txt.zip")
        view.wait_text("the name box", '"a.txt.zip" "gone.zip" "b c.txt.zip"')
        view.wait_focus("the name box", window_active=True)
        for control in ("the level box", "the Compress button", "the Uncompress button"):
            self.desktop.key("Tab")
            view.wait_focus(control)
        self.desktop.key("space")
        box = view.answer("Return")
        self.assertEqual(box.text, view.box_reads(
            "2 of 3 files uncompressed; 1 failed:\ngone.zip: " +
            view.error_text("open", self.path("gone.zip"), view.NO_SUCH_FILE)))
        self.assertEqual(box.title, "zlibcompress")
        self.assertEqual(box.buttons, ["OK"])
        view.wait_focus("the Uncompress button", window_active=True)
        for name in ("a.txt", "b c.txt"):
            self.assertEqual(self.read(name), content(name))
        self.assertEqual(sorted(os.listdir(self.folder)),
                         ["a.txt", "a.txt.zip", "b c.txt", "b c.txt.zip"])
        # The list stays for the next command: the same names again, now all restored over.
        os.remove(self.path("a.txt"))
        self.desktop.key("space")
        view.answer("Return")
        self.assertEqual(self.read("a.txt"), content("a.txt"))

    def test_three_files_dragged_onto_the_window_and_compressed(self):
        names = ["report.txt", "notes with blanks.txt", "data.bin"]
        for name in names:
            self.write(name, content(name))
        view = self.start()
        said = self.desktop.drag_files([self.path(name) for name in names],
                                       *view.centre("the name box"))
        self.assertEqual(said[-1], "finished", said)
        wait_until(lambda: view.text("the name box").count('"') == 6, what="the list shown")
        shown = self.shown_names(view)
        self.assertEqual(len(shown), 3)
        for shown_name, name in zip(shown, names):
            self.assertTrue(view.names(shown_name, self.path(name)), (shown_name, name))
        self.screenshot_of_build("several-files")

        view.click("the Compress button")
        view.answer("click", "3 files successfully compressed!")
        view.wait_focus("the Compress button", window_active=True)
        for name in names:
            self.assertEqual(zlib.decompress(self.read(name + ".zip")), content(name))

    def test_a_batch_cancelled_by_escape_while_its_second_file_is_in_hand(self):
        self.write("first", content("first"))
        put_source(self.path("big"))
        self.write("big.zip", OLDER)
        put_source(self.path("last"))
        gate = self.gate(self.path("big"))
        view = self.start("first", "big", "last")
        view.wait_focus("the name box", window_active=True)
        self.desktop.key("Tab")
        self.desktop.key("Tab")
        view.wait_focus("the Compress button")
        self.desktop.key("space")
        view.wait_progress_dialog()
        gate.wait_held()
        wait_until(lambda: view.progress_caption() == "Compressing big (2 of 3)",
                   what="the caption naming the file in hand")
        self.screenshot_of_build("several-files-progress")
        view.wait_progress_dialog_has_keys()
        self.desktop.key("Escape")
        gate.release_once_cancelled(view)
        wait_until(lambda: view.progress_dialog() is None, what="the dialog to close")
        view.wait_focus("the Compress button", window_active=True)
        self.assertIsNone(view.message_box(), "a cancelled batch shows no box")
        self.assertEqual(zlib.decompress(self.read("first.zip")), content("first"))
        self.assertEqual(self.read("big.zip"), OLDER)
        self.assertEqual(sorted(os.listdir(self.folder)),
                         ["big", "big.zip", "first", "first.zip", "last"])

    def test_a_verb_shows_only_its_progress_dialog_and_escape_cancels_it(self):
        put_source(self.path("big"))
        gate = self.gate(self.path("big"))
        view = self.start_verb("--gui", "--compress", view_name(self, "big"))
        view.wait_progress_dialog()
        gate.wait_held()
        # A window of its own, with the keys, in the middle of the screen: there is no window
        # of the program's to sit below.
        view.wait_progress_dialog_has_keys()
        self.assertEqual(view.progress_caption(), "Compressing big (1 of 1)")
        left, top, right, bottom = self.desktop.frame(PROGRESS_TITLE)
        self.assertLessEqual(abs((left + right) // 2 - SCREEN_WIDTH // 2), 8)
        self.assertLessEqual(abs((top + bottom) // 2 - SCREEN_HEIGHT // 2), 40)
        self.screenshot_of_build("verb-progress")
        self.desktop.key("Escape")
        gate.release_once_cancelled(view)
        self.assertEqual(view.program.process.wait(60), 130)
        self.assertEqual(sorted(os.listdir(self.folder)), ["big"])


def view_name(test, name):
    """The name of the test's file `name` as the desktop hands it to a verb: its full name,
    written for the build."""
    return test.view_class.written(test.path(name))


if __name__ == "__main__":
    unittest.main()
