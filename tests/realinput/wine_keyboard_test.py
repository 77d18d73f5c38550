"""The Windows build's picker by keyboard and its button as a person sees it, under Wine with
real keys: Alt+Down and F4 in the name box open the picker and a file is chosen by its name;
the picture button carries its tooltip as its name, and its glyph is drawn on the button's
own face at 96 and at 192 pixels per inch (no grey square around it)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import MAIN_WINDOW_TITLE, WineProgramTest, wait_until  # noqa: E402

PICKER = "Selezione del file"


def windows_path(path):
    """The name Wine gives a file of the Linux file system."""
    return "Z:" + path.replace("/", "\\")


class Keyboard(WineProgramTest):
    def control(self, program, cls, text=None):
        return wait_until(lambda: program.main_window().control(cls=cls, text=text),
                          what=f"a {cls} {text or ''}")

    def wait_dialog(self, program, shown):
        if shown:
            wait_until(lambda: program.focus()[0] is not None and
                       program.focus()[0].text == PICKER, what="the file dialog active")
        else:
            wait_until(lambda: all(w.text != PICKER for w in program.windows()),
                       what="the file dialog to close")

    def wait_name_box_focused(self, program):
        wait_until(lambda: (lambda f: f[0] is not None and f[0].text == MAIN_WINDOW_TITLE and
                            f[1] is not None and f[1].__dict__["class"] == "Edit")(
                                program.focus()), what="the focus in the name box")

    def test_the_picker_opens_from_the_name_box_by_keyboard(self):
        self.write("data.bin", b"chosen")
        program = self.start()
        self.wait_name_box_focused(program)
        self.desktop.key("alt+Down")
        self.wait_dialog(program, True)
        # The dialog's name field has the focus: the file is chosen by its name and Enter.
        self.desktop.type_text(windows_path(self.path("data.bin")))
        self.desktop.key("Return")
        self.wait_dialog(program, False)
        wait_until(lambda: self.control(program, "Edit").text.lower() ==
                   windows_path(self.path("data.bin")).lower(), what="the name in the box")

        # F4 opens it too; Esc leaves the box as it was.
        self.desktop.click_at(*self.control(program, "Edit").centre)
        self.wait_name_box_focused(program)
        self.desktop.key("F4")
        self.wait_dialog(program, True)
        self.desktop.key("Escape")
        self.wait_dialog(program, False)
        self.assertEqual(self.control(program, "Edit").text.lower(),
                         windows_path(self.path("data.bin")).lower())

    def test_the_picker_button_is_named_and_its_glyph_has_no_square(self):
        self.addCleanup(self.set_dpi, 96)
        for dpi in (96, 192):
            with self.subTest(dpi=dpi):
                self.set_dpi(dpi)
                program = self.start()
                button = self.control(program, "Button", PICKER)
                scale = dpi // 96
                left, top, right, bottom = button.rect
                x, y = button.centre
                # The glyph (16 pixels square at 1x) sits in the button's middle; its top
                # rows are transparent. Beside it, inside the frame, is the button's face.
                wait_until(lambda: self.desktop.active_window_name() == MAIN_WINDOW_TITLE)
                glyph_top = y - 8 * scale
                face = self.desktop.pixels(left + 3 * scale, glyph_top + scale, 1, 1)[0][0]
                corner = self.desktop.pixels(x - 6 * scale, glyph_top + scale, 1, 1)[0][0]
                folder = self.desktop.pixels(x, y, 1, 1)[0][0]
                self.screenshot(f"realinput-wine-picker-{dpi}dpi.png")
                self.assertEqual(corner, face, "the glyph's transparent part shows the face")
                self.assertNotEqual(folder, face, "the glyph is drawn")
                self.assertEqual(program.close(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
