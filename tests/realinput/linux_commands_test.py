"""The Linux build's two commands, driven with real clicks and keys on a desktop: by mouse, by
keyboard only, with a name from the command line; their message boxes answered each way a
person answers them."""

import os
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import MAIN_WINDOW_TITLE, QtProgramTest, has_state, showing, wait_until  # noqa: E402

# zlib's header for each level the box offers: the second byte tells the level apart.
HEADERS = {"Fastest": b"\x78\x01", "Default": b"\x78\x9c", "Max": b"\x78\xda"}
REPORT = b"".join(b"line %d of a report that compresses well\n" % i for i in range(20000))


class Commands(QtProgramTest):
    def wait_focus(self, program, role, name=None):
        """Waits until the control with the focus has this role (and name)."""
        return wait_until(lambda: (lambda f: f is not None and f.getRoleName() == role and
                                   (name is None or f.name == name))(program.focused()),
                          what=f"the focus on a {role} {name or ''}")

    def answer(self, program, expected_text, how):
        """Waits for a message box saying `expected_text` and answers it by `how` (a key name,
        or "click" on its one button); then the main window is active again."""
        box = program.wait_for_message_box()
        self.assertEqual(box.text, expected_text)
        self.assertEqual(box.title, "zlibcompress")
        self.assertEqual(box.buttons, ["OK"])
        if how == "click":
            program.click(program.control("push button", "OK"))
        else:
            self.desktop.key(how)
        wait_until(lambda: program.message_box() is None, what="the box to close")
        wait_until(lambda: self.desktop.active_window_name() == MAIN_WINDOW_TITLE,
                   what="the main window active")

    def choose_level_by_arrows(self, program, level):
        """Steps through the level box's entries with the Down key until it shows `level`."""
        for _ in range(len(HEADERS)):
            shown = program.find("combo box").name
            if shown == level:
                return
            self.desktop.key("Down")
            wait_until(lambda: program.find("combo box").name != shown,
                       what="the level box to change")
        self.assertEqual(program.find("combo box").name, level)

    def test_both_commands_by_mouse(self):
        self.write("report.txt", REPORT)
        program = self.start()
        program.click(program.control("text", "Source file:"))
        self.desktop.type_text("report.txt")
        wait_until(lambda: program.text(program.find("text", "Source file:")) == "report.txt")
        self.screenshot("realinput-linux-typed.png")

        program.click(program.control("push button", "Compress"))
        self.answer(program, "File successfully compressed!", "click")
        self.wait_focus(program, "push button", "Compress")
        compressed = self.read("report.txt.zip")
        self.assertEqual(compressed[:2], HEADERS["Default"])
        self.assertEqual(zlib.decompress(compressed), REPORT)

        os.remove(self.path("report.txt"))
        program.click(program.control("push button", "Uncompress"))
        self.answer(program, "File successfully uncompressed!", "click")
        self.wait_focus(program, "push button", "Uncompress")
        self.assertEqual(self.read("report.txt"), REPORT)

    def test_both_commands_by_keyboard_only(self):
        self.write("report.txt", REPORT)
        program = self.start()
        # The name box has the focus from the start; Tab goes through the level box and the
        # two buttons, and round to the name box again (the picker takes no focus).
        self.wait_focus(program, "text", "Source file:")
        self.desktop.type_text("report.txt")
        self.desktop.key("Tab")
        self.wait_focus(program, "text")  # the level box's edit field
        self.choose_level_by_arrows(program, "Max")
        self.desktop.key("Tab")
        self.wait_focus(program, "push button", "Compress")
        self.desktop.key("space")
        self.answer(program, "File successfully compressed!", "Return")
        self.wait_focus(program, "push button", "Compress")
        compressed = self.read("report.txt.zip")
        self.assertEqual(compressed[:2], HEADERS["Max"])
        self.assertEqual(zlib.decompress(compressed), REPORT)

        # Uncompress replaces the older file with the restored one.
        self.write("report.txt", b"an older version")
        self.desktop.key("Tab")
        self.wait_focus(program, "push button", "Uncompress")
        self.desktop.key("space")
        self.answer(program, "File successfully uncompressed!", "Escape")
        self.wait_focus(program, "push button", "Uncompress")
        self.assertEqual(self.read("report.txt"), REPORT)
        self.desktop.key("Tab")
        self.wait_focus(program, "text", "Source file:")
        self.desktop.key("shift+Tab")
        self.wait_focus(program, "push button", "Uncompress")

    def test_a_level_chosen_from_the_list_by_mouse(self):
        self.write("report.txt", REPORT)
        program = self.start("report.txt")
        combo = program.control("combo box", "Default")
        x, y, width, height = combo.queryComponent().getExtents(0)
        self.desktop.click_at(x + width - height // 2, y + height // 2)  # its arrow
        listed = wait_until(lambda: program.find("list", within=combo), what="the open list")
        program.click(program.control("list item", "Max"))
        wait_until(lambda: not showing(listed), what="the list to close")
        wait_until(lambda: program.find("combo box", "Max"), what="the level Max")
        program.click(program.control("push button", "Compress"))
        self.answer(program, "File successfully compressed!", "Return")
        self.assertEqual(self.read("report.txt.zip")[:2], HEADERS["Max"])

    def test_an_error_box_answered_each_way_gives_the_focus_back(self):
        program = self.start("missing.txt")
        expected = f'Cannot open file "{self.path("missing.txt")}". No such file or directory.'
        for how in ("Return", "Escape", "click"):
            with self.subTest(how=how):
                program.click(program.control("push button", "Compress"))
                self.answer(program, expected, how)
                self.wait_focus(program, "push button", "Compress")
        self.assertEqual(os.listdir(self.folder), [])

    def test_a_name_from_the_command_line_is_used_as_typed(self):
        name = "rapport d'été.txt"
        self.write(name, REPORT)
        program = self.start(name)
        wait_until(lambda: program.text(program.find("text", "Source file:")) == name)
        self.desktop.key("Tab", "Tab")
        self.wait_focus(program, "push button", "Compress")
        self.desktop.key("space")
        self.answer(program, "File successfully compressed!", "Return")
        self.assertEqual(zlib.decompress(self.read(name + ".zip")), REPORT)

    def test_a_handed_over_name_is_the_file_used(self):
        """Beside "a.txt" lie "a.txt " (a blank at its end) and "caf\\xe9.txt" (Latin-1): the
        name given on the command line, and the file dropped, are the files compressed."""
        trailing, latin1 = "a.txt ", os.fsdecode(b"caf\xe9.txt")
        for name in ("a.txt", trailing, latin1):
            self.write(name, name.encode("utf-8", "surrogateescape") * 1000)
        program = self.start(trailing)
        wait_until(lambda: program.text(program.find("text", "Source file:")) == trailing)
        program.click(program.control("push button", "Compress"))
        self.answer(program, "File successfully compressed!", "click")
        said = self.desktop.drag_file(self.path(latin1),
                                      *program.centre(program.control("push button", "Compress")))
        self.assertEqual(said[-2:], ["dropped", "finished"])
        # The box shows a mark for the byte that is not UTF-8 (read back as "?").
        wait_until(lambda: program.text(program.find("text", "Source file:")) ==
                   self.path("caf?.txt"), what="the dropped name in the box")
        program.click(program.control("push button", "Compress"))
        self.answer(program, "File successfully compressed!", "click")
        self.assertEqual(sorted(os.listdir(self.folder)),
                         sorted(["a.txt", trailing, trailing + ".zip", latin1, latin1 + ".zip"]))
        for name in (trailing, latin1):
            self.assertEqual(zlib.decompress(self.read(name + ".zip")),
                             name.encode("utf-8", "surrogateescape") * 1000)

    def test_a_file_chosen_in_the_picker_by_mouse(self):
        self.write("report.txt", REPORT)
        self.write("data.bin", b"chosen")
        elsewhere = self.path("elsewhere")
        os.mkdir(elsewhere)
        # The picker opens in the folder of the name in the box.
        program = self.start(self.path("nothing.txt"), cwd=elsewhere)
        # The one button with a picture, named by its tooltip.
        program.click(program.control("push button", "Selezione del file"))
        dialog = wait_until(lambda: program.find("dialog", "Selezione del file"),
                            what="the file dialog")
        wait_until(lambda: has_state(dialog, "active"), what="the file dialog active")
        self.screenshot("realinput-linux-picker.png")
        program.double_click(program.control("table cell", "data.bin"))
        wait_until(lambda: program.find("dialog", "Selezione del file") is None,
                   what="the file dialog to close")
        # Not the program's own folder: the full name goes into the box.
        wait_until(lambda: program.text(program.find("text", "Source file:")) ==
                   self.path("data.bin"))
        self.wait_focus(program, "text", "Source file:")
        # The chosen file's folder is the current one now: a bare name is found there.
        self.desktop.key("ctrl+a")
        self.desktop.type_text("report.txt")
        program.click(program.control("push button", "Compress"))
        self.answer(program, "File successfully compressed!", "click")
        self.assertEqual(zlib.decompress(self.read("report.txt.zip")), REPORT)

    def test_the_picker_closed_with_escape_changes_nothing(self):
        program = self.start("report.txt")
        self.desktop.click_at(*program.centre(program.control("text", "Source file:")))
        self.wait_focus(program, "text", "Source file:")
        program.click(wait_until(lambda: program.find("push button", "") or
                                 program.find("push button", "Selezione del file"),
                                 what="the picker button"))
        dialog = wait_until(lambda: program.find("dialog", "Selezione del file"),
                            what="the file dialog")
        wait_until(lambda: has_state(dialog, "active"), what="the file dialog active")
        self.desktop.key("Escape")
        wait_until(lambda: program.find("dialog", "Selezione del file") is None,
                   what="the file dialog to close")
        self.wait_focus(program, "text", "Source file:")
        self.assertEqual(program.text(program.find("text", "Source file:")), "report.txt")

    def test_a_file_dropped_from_a_drag_source(self):
        self.write("data.bin", REPORT)
        program = self.start("something else.txt")
        # Dropped anywhere on the window, here on the Compress button.
        said = self.desktop.drag_file(self.path("data.bin"),
                                      *program.centre(program.control("push button", "Compress")))
        self.assertEqual(said[-2:], ["dropped", "finished"])
        wait_until(lambda: program.text(program.find("text", "Source file:")) ==
                   self.path("data.bin"))
        program.click(program.control("push button", "Compress"))
        self.answer(program, "File successfully compressed!", "click")
        self.assertEqual(zlib.decompress(self.read("data.bin.zip")), REPORT)


if __name__ == "__main__":
    unittest.main(verbosity=2)
