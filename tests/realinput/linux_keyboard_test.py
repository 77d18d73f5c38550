"""The Linux build by keyboard and as a screen reader meets it, with real keys on a desktop:
the level box keeps exactly what is typed, Enter on a focused button presses it (and in the
name box starts nothing), Alt+Down and F4 in the name box open the picker, whose button is
named for screen readers; and an error box with a long name shows every character of it."""

import os
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import MAIN_WINDOW_TITLE, QtProgramTest, has_state, wait_until  # noqa: E402

REPORT = b"".join(b"line %d of a report that compresses well\n" % i for i in range(20000))
PICKER = "Selezione del file"


class Keyboard(QtProgramTest):
    def wait_focus(self, program, role, name=None):
        """Waits until the control with the focus has this role (and name)."""
        return wait_until(lambda: (lambda f: f is not None and f.getRoleName() == role and
                                   (name is None or f.name == name))(program.focused()),
                          what=f"the focus on a {role} {name or ''}")

    def answer(self, program, expected_text):
        """Waits for a message box saying `expected_text`, answers it with Enter, and waits
        for the main window to be active again."""
        box = program.wait_for_message_box()
        self.assertEqual(box.text, expected_text)
        self.desktop.key("Return")
        wait_until(lambda: program.message_box() is None, what="the box to close")
        wait_until(lambda: self.desktop.active_window_name() == MAIN_WINDOW_TITLE,
                   what="the main window active")

    def level(self, program):
        return program.find("combo box").name

    def test_a_typed_level_is_kept_as_typed_and_enter_presses_compress(self):
        self.write("report.txt", REPORT)
        program = self.start()
        self.wait_focus(program, "text", "Source file:")
        self.desktop.type_text("report.txt")
        # Enter in the name box starts nothing: the next Tab still finds the window taking keys.
        self.desktop.key("Return", "Tab")
        self.wait_focus(program, "text")  # the level box's edit field
        self.assertIsNone(program.message_box())
        self.assertFalse(os.path.exists(self.path("report.txt.zip")))
        # Tab selects the level box's text; what is typed replaces it and stays as typed when
        # the focus leaves: no completion to "Max", no change of case.
        for typed in ("m", "fastest", "max"):
            with self.subTest(typed=typed):
                self.desktop.type_text(typed)
                wait_until(lambda: self.level(program) == typed, what=f"the level {typed!r}")
                self.desktop.key("Tab")
                self.wait_focus(program, "push button", "Compress")
                self.assertEqual(self.level(program), typed)
                if typed != "max":
                    self.desktop.key("shift+Tab")
                    self.wait_focus(program, "text")
        # "max" is not "Max": the default level. Enter on the focused button presses it.
        self.desktop.key("Return")
        self.answer(program, "File successfully compressed!")
        self.wait_focus(program, "push button", "Compress")
        compressed = self.read("report.txt.zip")
        self.assertEqual(compressed[:2], b"\x78\x9c")
        self.assertEqual(zlib.decompress(compressed), REPORT)

        # Enter on Uncompress presses Uncompress.
        self.write("report.txt", b"an older version")
        self.desktop.key("Tab")
        self.wait_focus(program, "push button", "Uncompress")
        self.desktop.key("KP_Enter")
        self.answer(program, "File successfully uncompressed!")
        self.assertEqual(self.read("report.txt"), REPORT)

    def test_alt_with_a_letter_types_nothing(self):
        program = self.start()
        self.wait_focus(program, "text", "Source file:")
        name_box = program.find("text", "Source file:")
        self.desktop.type_text("ab")
        self.desktop.key("alt+c", "alt+u")
        self.desktop.type_text("d")
        wait_until(lambda: program.text(name_box) == "abd", what="only the plain letters typed")
        # The level box's text field too (Tab selects its text, which typing replaces).
        self.desktop.key("Tab")
        self.wait_focus(program, "text")
        self.desktop.type_text("M")
        self.desktop.key("alt+a")
        self.desktop.type_text("ax")
        wait_until(lambda: self.level(program) == "Max", what="the level box to read Max")

    def test_the_picker_opens_from_the_name_box_by_keyboard(self):
        self.write("data.bin", b"chosen")
        program = self.start()
        # A screen reader names the picture button by its tooltip.
        self.assertIsNotNone(program.find("push button", PICKER))
        self.wait_focus(program, "text", "Source file:")
        self.desktop.key("alt+Down")
        dialog = wait_until(lambda: program.find("dialog", PICKER), what="the file dialog")
        wait_until(lambda: has_state(dialog, "active"), what="the file dialog active")
        # The dialog's name field has the focus: the file is chosen by its name and Enter.
        self.wait_focus(program, "text")
        self.desktop.type_text(self.path("data.bin"))
        self.desktop.key("Return")
        wait_until(lambda: program.find("dialog", PICKER) is None, what="the dialog to close")
        name_box = program.find("text", "Source file:")
        wait_until(lambda: program.text(name_box) == self.path("data.bin"))
        self.wait_focus(program, "text", "Source file:")

        # F4 opens it too; Esc leaves the box as it was.
        self.desktop.key("F4")
        dialog = wait_until(lambda: program.find("dialog", PICKER), what="the file dialog")
        wait_until(lambda: has_state(dialog, "active"), what="the file dialog active")
        self.desktop.key("Escape")
        wait_until(lambda: program.find("dialog", PICKER) is None, what="the dialog to close")
        self.wait_focus(program, "text", "Source file:")
        self.assertEqual(program.text(name_box), self.path("data.bin"))

    def test_an_error_box_shows_a_long_name_whole(self):
        # A name of underscores, far wider than any box: on screen it is one unbroken line
        # where it is not wrapped, and as many lines as it takes where it is.
        name = self.path("_" * 240)
        program = self.start(name)
        program.click(program.control("push button", "Uncompress"))
        box = program.wait_for_message_box()
        self.assertEqual(box.text, f'Cannot open file "{name}.zip". No such file or directory.')
        window = next(w for w in program.windows() if w.getRoleName() == "alert")
        label = program.find("label", box.text, within=window)
        bx, by, bw, bh = window.queryComponent().getExtents(0)
        lx, ly, lw, lh = label.queryComponent().getExtents(0)
        self.assertTrue(bx <= lx and lx + lw <= bx + bw and by <= ly and ly + lh <= by + bh,
                        "the label lies inside the box")
        self.screenshot("realinput-linux-long-error.png")
        lines = self.underscore_lines(self.desktop.pixels(lx, ly, lw, lh))
        self.assertGreaterEqual(len(lines), 2, "the name is wrapped inside the box")
        # Every line but the last fills the label's width (less a character): nothing is cut.
        for length in lines[:-1]:
            self.assertGreater(length, lw * 3 // 4)
        self.desktop.key("Return")
        wait_until(lambda: program.message_box() is None, what="the box to close")

    @staticmethod
    def underscore_lines(rows):
        """The lengths of the long horizontal runs of dark pixels (the underscores), one for
        each band of rows that holds them."""
        lengths = []
        in_band = False
        for row in rows:
            longest = run = 0
            for r, g, b in row:
                run = run + 1 if r + g + b < 3 * 96 else 0
                longest = max(longest, run)
            if longest > 60:
                if not in_band:
                    lengths.append(longest)
                lengths[-1] = max(lengths[-1], longest)
                in_band = True
            else:
                in_band = False
        return lengths


if __name__ == "__main__":
    unittest.main(verbosity=2)
