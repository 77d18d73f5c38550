"""What only the Linux build has of its two commands, driven with real clicks and keys on a
desktop: the level chosen from the level box's list by mouse and by the arrow keys, and names
handed over that typing could not give, a blank at the end and bytes that are not UTF-8, used
exactly. (The commands as both builds have them: commands_test.py.)"""

import os
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from display import wait_until  # noqa: E402
from person import LinuxTest  # noqa: E402
from samples import HEADERS, REPORT  # noqa: E402
from qt_program import showing  # noqa: E402


class Commands(LinuxTest):
    def choose_level_by_arrows(self, view, level):
        """Steps through the level box's entries with the Down key until it shows `level`."""
        for _ in range(len(HEADERS)):
            shown = view.text("the level box")
            if shown == level:
                return
            self.desktop.key("Down")
            wait_until(lambda: view.text("the level box") != shown,
                       what="the level box to change")
        self.assertEqual(view.text("the level box"), level)

    def test_a_level_chosen_from_the_list_by_the_arrow_keys(self):
        self.write("report.txt", REPORT)
        view = self.start("report.txt")
        view.wait_focus("the name box")
        self.desktop.key("Tab")
        view.wait_focus("the level box")
        self.choose_level_by_arrows(view, "Max")
        self.desktop.key("Tab")
        view.wait_focus("the Compress button")
        self.desktop.key("space")
        view.answer("Return", "File successfully compressed!")
        view.wait_focus("the Compress button")
        compressed = self.read("report.txt.zip")
        self.assertEqual(compressed[:2], HEADERS["Max"])
        self.assertEqual(zlib.decompress(compressed), REPORT)

    def test_a_level_chosen_from_the_list_by_mouse(self):
        self.write("report.txt", REPORT)
        view = self.start("report.txt")
        program = view.program
        combo = program.control("combo box", "Default")
        x, y, width, height = combo.queryComponent().getExtents(0)
        self.desktop.click_at(x + width - height // 2, y + height // 2)  # its arrow
        listed = wait_until(lambda: program.find("list", within=combo), what="the open list")
        program.click(program.control("list item", "Max"))
        wait_until(lambda: not showing(listed), what="the list to close")
        view.wait_text("the level box", "Max")
        view.click("the Compress button")
        view.answer("Return", "File successfully compressed!")
        self.assertEqual(self.read("report.txt.zip")[:2], HEADERS["Max"])

    def test_a_handed_over_name_is_the_file_used(self):
        """Beside "a.txt" lie "a.txt " (a blank at its end) and "caf\\xe9.txt" (Latin-1): the
        name given on the command line, and the file dropped, are the files compressed."""
        trailing, latin1 = "a.txt ", os.fsdecode(b"caf\xe9.txt")
        for name in ("a.txt", trailing, latin1):
            self.write(name, name.encode("utf-8", "surrogateescape") * 1000)
        view = self.start(trailing)
        view.wait_text("the name box", trailing)
        view.click("the Compress button")
        view.answer("click", "File successfully compressed!")
        said = self.desktop.drag_file(self.path(latin1), *view.centre("the Compress button"))
        self.assertEqual(said[-2:], ["dropped", "finished"])
        # The box shows a mark for the byte that is not UTF-8 (read back as "?").
        view.wait_text("the name box", self.path("caf?.txt"))
        view.click("the Compress button")
        view.answer("click", "File successfully compressed!")
        self.assertEqual(sorted(os.listdir(self.folder)),
                         sorted(["a.txt", trailing, trailing + ".zip", latin1, latin1 + ".zip"]))
        for name in (trailing, latin1):
            self.assertEqual(zlib.decompress(self.read(name + ".zip")),
                             name.encode("utf-8", "surrogateescape") * 1000)


if __name__ == "__main__":
    unittest.main(verbosity=2)
