"""What only the Linux build has of the keyboard and of what a person reads, with real keys on a
desktop: the level box keeps exactly what is typed, Enter on a focused button presses it (and
in the name box starts nothing), Alt with a letter types nothing; and an error box with a long
name shows every character of it, read from the screen's pixels. (The picker by keyboard on
both builds: keyboard_test.py.)"""

import os
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from display import wait_until  # noqa: E402
from person import LinuxTest  # noqa: E402
from samples import REPORT  # noqa: E402


class Keyboard(LinuxTest):
    def test_a_typed_level_is_kept_as_typed_and_enter_presses_compress(self):
        self.write("report.txt", REPORT)
        view = self.start()
        view.wait_focus("the name box")
        self.desktop.type_text("report.txt")
        # Enter in the name box starts nothing: the next Tab still finds the window taking keys.
        self.desktop.key("Return", "Tab")
        view.wait_focus("the level box")
        self.assertIsNone(view.message_box())
        self.assertFalse(os.path.exists(self.path("report.txt.zip")))
        # Tab selects the level box's text; what is typed replaces it and stays as typed when
        # the focus leaves: no completion to "Max", no change of case.
        for typed in ("m", "fastest", "max"):
            with self.subTest(typed=typed):
                self.desktop.type_text(typed)
                view.wait_text("the level box", typed)
                self.desktop.key("Tab")
                view.wait_focus("the Compress button")
                self.assertEqual(view.text("the level box"), typed)
                if typed != "max":
                    self.desktop.key("shift+Tab")
                    view.wait_focus("the level box")
        # "max" is not "Max": the default level. Enter on the focused button presses it.
        self.desktop.key("Return")
        view.answer("Return", "File successfully compressed!")
        view.wait_focus("the Compress button")
        compressed = self.read("report.txt.zip")
        self.assertEqual(compressed[:2], b"\x78\x9c")
        self.assertEqual(zlib.decompress(compressed), REPORT)

        # Enter on Uncompress presses Uncompress.
        self.write("report.txt", b"an older version")
        self.desktop.key("Tab")
        view.wait_focus("the Uncompress button")
        self.desktop.key("KP_Enter")
        view.answer("Return", "File successfully uncompressed!")
        self.assertEqual(self.read("report.txt"), REPORT)

    def test_alt_with_a_letter_types_nothing(self):
        view = self.start()
        view.wait_focus("the name box")
        self.desktop.type_text("ab")
        self.desktop.key("alt+c", "alt+u")
        self.desktop.type_text("d")
        wait_until(lambda: view.text("the name box") == "abd",
                   what="only the plain letters typed")
        # The level box's text field too (Tab selects its text, which typing replaces).
        self.desktop.key("Tab")
        view.wait_focus("the level box")
        self.desktop.type_text("M")
        self.desktop.key("alt+a")
        self.desktop.type_text("ax")
        wait_until(lambda: view.text("the level box") == "Max", what="the level box to read Max")

    def test_an_error_box_shows_a_long_name_whole(self):
        # A name of underscores, far wider than any box: on screen it is one unbroken line
        # where it is not wrapped, and as many lines as it takes where it is.
        name = self.path("_" * 240)
        view = self.start(name)
        program = view.program
        view.click("the Uncompress button")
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
