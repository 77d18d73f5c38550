"""The two commands on both builds, driven with real clicks and keys on a desktop: by mouse, by
keyboard only (the Tab order, Space and Enter on the buttons, a level typed into the level
box), with a name from the command line, from the picker and from a drop; their message boxes
answered each way a person answers them. What one build alone has: linux_commands_test.py (the
level list by mouse and arrows, names that are not UTF-8 or end in a blank) and
wine_commands_test.py (the picker handing the focus back, the window active after it)."""

import os
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from person import PersonTest  # noqa: E402
from samples import HEADERS, REPORT  # noqa: E402


class Commands(PersonTest):
    def test_both_commands_by_mouse(self):
        self.write("report.txt", REPORT)
        view = self.start()
        view.click("the name box")
        self.desktop.type_text("report.txt")
        view.wait_text("the name box", "report.txt")
        self.screenshot_of_build("typed")

        view.click("the Compress button")
        view.answer("click", "File successfully compressed!")
        view.wait_focus("the Compress button")
        compressed = self.read("report.txt.zip")
        self.assertEqual(compressed[:2], HEADERS["Default"])
        self.assertEqual(zlib.decompress(compressed), REPORT)

        os.remove(self.path("report.txt"))
        view.click("the Uncompress button")
        view.answer("click", "File successfully uncompressed!")
        view.wait_focus("the Uncompress button")
        self.assertEqual(self.read("report.txt"), REPORT)

    def test_both_commands_by_keyboard_only_with_a_typed_level(self):
        self.write("report.txt", REPORT)
        view = self.start()
        # The name box has the focus from the start.
        view.wait_focus("the name box")
        self.desktop.type_text("report.txt")
        self.desktop.key("Tab")
        view.wait_focus("the level box")
        # Tab selects the box's text; the level is typed over it.
        self.desktop.type_text("Max")
        view.wait_text("the level box", "Max")
        self.desktop.key("Tab")
        view.wait_focus("the Compress button")
        self.desktop.key("space")
        view.answer("Return", "File successfully compressed!")
        view.wait_focus("the Compress button")
        compressed = self.read("report.txt.zip")
        self.assertEqual(compressed[:2], HEADERS["Max"])
        self.assertEqual(zlib.decompress(compressed), REPORT)

        # On from where the focus came back: Uncompress replaces the older file.
        self.write("report.txt", b"an older version")
        self.desktop.key("Tab")
        view.wait_focus("the Uncompress button")
        self.desktop.key("space")
        view.answer("Escape", "File successfully uncompressed!")
        view.wait_focus("the Uncompress button")
        self.assertEqual(self.read("report.txt"), REPORT)
        # Round to the name box (the picker takes no focus), and back.
        self.desktop.key("Tab")
        view.wait_focus("the name box")
        self.desktop.key("shift+Tab")
        view.wait_focus("the Uncompress button")

    def test_uncompress_by_keyboard_only_a_name_from_the_command_line(self):
        self.write("report.txt.zip", zlib.compress(REPORT))
        self.write("report.txt", b"an older version")
        view = self.start("report.txt.zip")
        view.wait_text("the name box", "report.txt.zip")
        view.wait_focus("the name box")
        # Tab order: the name box, the level box, Compress, Uncompress, and round again.
        for key, control in (("Tab", "the level box"), ("Tab", "the Compress button"),
                             ("Tab", "the Uncompress button"), ("Tab", "the name box"),
                             ("shift+Tab", "the Uncompress button")):
            self.desktop.key(key)
            view.wait_focus(control)
        # Enter on a focused button presses it.
        self.desktop.key("Return")
        view.answer("Escape", "File successfully uncompressed!")
        view.wait_focus("the Uncompress button")
        self.assertEqual(self.read("report.txt"), REPORT)

    def test_an_error_box_answered_each_way_gives_the_focus_back(self):
        view = self.start("missing.txt")
        expected = view.error_text("open", self.path("missing.txt"), view.NO_SUCH_FILE)
        for how in ("Return", "Escape", "click"):
            with self.subTest(how=how):
                view.click("the Compress button")
                view.answer(how, expected)
                view.wait_focus("the Compress button")
        self.assertEqual(os.listdir(self.folder), [])

    def test_a_name_from_the_command_line_is_used_as_typed(self):
        name = "rapport d'été.txt"
        self.write(name, REPORT)
        view = self.start(name)
        view.wait_text("the name box", name)
        self.desktop.key("Tab", "Tab")
        view.wait_focus("the Compress button")
        self.desktop.key("space")
        view.answer("Return", "File successfully compressed!")
        self.assertEqual(zlib.decompress(self.read(name + ".zip")), REPORT)

    def test_a_file_chosen_in_the_picker_by_mouse(self):
        self.write("report.txt", REPORT)
        self.write("data.bin", b"chosen")
        elsewhere = self.path("elsewhere")
        os.mkdir(elsewhere)
        # The picker opens in the folder of the name in the box.
        view = self.start(self.view_class.written(self.path("nothing.txt")), cwd=elsewhere)
        view.click("the picker button")
        view.wait_picker(True)
        self.screenshot_of_build("picker")
        view.choose_in_picker("data.bin")
        view.wait_picker(False)
        # Not the program's own folder: the full name goes into the box.
        view.wait_names(self.path("data.bin"))
        view.wait_main_window_active()
        view.wait_focus("the name box")
        # The chosen file's folder is the current one now: a bare name is found there.
        view.click("the name box")
        self.desktop.key("ctrl+a")
        self.desktop.type_text("report.txt")
        view.click("the Compress button")
        view.answer("click", "File successfully compressed!")
        self.assertEqual(zlib.decompress(self.read("report.txt.zip")), REPORT)

    def test_the_picker_closed_with_escape_changes_nothing(self):
        view = self.start("report.txt")
        view.click("the name box")
        view.wait_focus("the name box")
        view.click("the picker button")
        view.wait_picker(True)
        self.desktop.key("Escape")
        view.wait_picker(False)
        view.wait_main_window_active()
        view.wait_focus("the name box")
        self.assertEqual(view.text("the name box"), "report.txt")

    def test_a_file_dropped_from_a_drag_source(self):
        self.write("data.bin", REPORT)
        view = self.start("something else.txt")
        # Dropped anywhere on the window, here on the Compress button.
        said = self.desktop.drag_file(self.path("data.bin"), *view.centre("the Compress button"))
        self.assertEqual(said[-2:], ["dropped", "finished"])
        view.wait_names(self.path("data.bin"))
        view.click("the Compress button")
        view.answer("click", "File successfully compressed!")
        self.assertEqual(zlib.decompress(self.read("data.bin.zip")), REPORT)


if __name__ == "__main__":
    unittest.main(verbosity=2)
