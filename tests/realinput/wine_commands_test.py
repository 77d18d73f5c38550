"""The Windows build's two commands under Wine, driven with real clicks and keys on a desktop:
by mouse, by keyboard only (Tab order, Space and Enter on the buttons, a level typed into the
box), with a name from the command line; their message boxes answered each way a person
answers them."""

import os
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import MAIN_WINDOW_TITLE, TIMEOUT, WineProgramTest, wait_until  # noqa: E402

HEADERS = {"Fastest": b"\x78\x01", "Default": b"\x78\x9c", "Max": b"\x78\xda"}
REPORT = b"".join(b"line %d of a report that compresses well\n" % i for i in range(20000))


def windows_path(path):
    """The name Wine gives a file of the Linux file system."""
    return "Z:" + path.replace("/", "\\")


class Commands(WineProgramTest):
    def control(self, program, cls, text=None):
        return wait_until(lambda: program.main_window().control(cls=cls, text=text),
                          what=f"a {cls} {text or ''}")

    def picker(self, program):
        """The picker button: the one with a picture, named by its tooltip where it has a name."""
        return wait_until(lambda: program.main_window().control(cls="Button", text="") or
                          program.main_window().control(cls="Button", text="Selezione del file"),
                          what="the picker button")

    def wait_focus(self, program, cls, text=None, timeout=TIMEOUT):
        """Waits until the main window is the foreground window and the control with the focus
        has this class (and text)."""
        def focused():
            window, control = program.focus()
            return (window is not None and window.text == MAIN_WINDOW_TITLE and
                    control is not None and control.__dict__["class"] == cls and
                    (text is None or control.text == text))
        return wait_until(focused, timeout=timeout, what=f"the focus on a {cls} {text or ''}")

    def answer(self, program, expected_text, how):
        """Waits for a message box saying `expected_text` with the focus on its button, and
        answers it by `how` (a key name, or "click")."""
        box = program.wait_for_message_box()
        self.assertEqual(box.text, expected_text)
        self.assertEqual(box.title, "zlibcompress")
        self.assertEqual(box.buttons, ["OK"])
        wait_until(lambda: program.focus()[0] is not None and
                   program.focus()[0].__dict__["class"] == "#32770", what="the box active")
        if how == "click":
            box_window = next(w for w in program.windows() if w.__dict__["class"] == "#32770")
            self.desktop.click_at(*box_window.control(cls="Button", text="OK").centre)
        else:
            self.desktop.key(how)
        wait_until(lambda: program.message_box() is None, what="the box to close")

    def wait_main_window_active(self, program):
        """Waits until the main window is the active window, for Wine and for the X server."""
        wait_until(lambda: program.focus()[0] is not None and
                   program.focus()[0].text == MAIN_WINDOW_TITLE and
                   self.desktop.active_window_name() == MAIN_WINDOW_TITLE,
                   what="the main window active")

    def test_both_commands_by_mouse(self):
        self.write("report.txt", REPORT)
        program = self.start()
        self.desktop.click_at(*self.control(program, "Edit").centre)
        self.desktop.type_text("report.txt")
        wait_until(lambda: self.control(program, "Edit").text == "report.txt")
        self.screenshot("realinput-wine-typed.png")

        self.desktop.click_at(*self.control(program, "Button", "Compress").centre)
        self.answer(program, "File successfully compressed!", "click")
        self.wait_focus(program, "Button", "Compress")
        compressed = self.read("report.txt.zip")
        self.assertEqual(compressed[:2], HEADERS["Default"])
        self.assertEqual(zlib.decompress(compressed), REPORT)

        os.remove(self.path("report.txt"))
        self.desktop.click_at(*self.control(program, "Button", "Uncompress").centre)
        self.answer(program, "File successfully uncompressed!", "click")
        self.wait_focus(program, "Button", "Uncompress")
        self.assertEqual(self.read("report.txt"), REPORT)

    def test_compress_by_keyboard_only_with_a_typed_level(self):
        self.write("report.txt", REPORT)
        program = self.start()
        self.wait_focus(program, "Edit")
        self.desktop.type_text("report.txt")
        self.desktop.key("Tab")
        self.wait_focus(program, "ComboBox")
        # Tab selects the box's text; the level is typed over it.
        self.desktop.type_text("Max")
        wait_until(lambda: self.control(program, "ComboBox").text == "Max")
        self.desktop.key("Tab")
        self.wait_focus(program, "Button", "Compress")
        self.desktop.key("space")
        self.answer(program, "File successfully compressed!", "Return")
        self.wait_focus(program, "Button", "Compress")
        compressed = self.read("report.txt.zip")
        self.assertEqual(compressed[:2], HEADERS["Max"])
        self.assertEqual(zlib.decompress(compressed), REPORT)

        # On from where the focus came back: Uncompress replaces the older file.
        self.write("report.txt", b"an older version")
        self.desktop.key("Tab")
        self.wait_focus(program, "Button", "Uncompress")
        self.desktop.key("space")
        self.answer(program, "File successfully uncompressed!", "Escape")
        self.wait_focus(program, "Button", "Uncompress")
        self.assertEqual(self.read("report.txt"), REPORT)

    def test_uncompress_by_keyboard_only_a_name_from_the_command_line(self):
        self.write("report.txt.zip", zlib.compress(REPORT))
        self.write("report.txt", b"an older version")
        program = self.start("report.txt.zip")
        wait_until(lambda: self.control(program, "Edit").text == "report.txt.zip")
        self.wait_focus(program, "Edit")
        # Tab order: the name box, the level box, Compress, Uncompress, and round again.
        for key, cls, text in (("Tab", "ComboBox", None), ("Tab", "Button", "Compress"),
                               ("Tab", "Button", "Uncompress"), ("Tab", "Edit", None),
                               ("shift+Tab", "Button", "Uncompress")):
            self.desktop.key(key)
            self.wait_focus(program, cls, text)
        # Enter on a focused button presses it.
        self.desktop.key("Return")
        self.answer(program, "File successfully uncompressed!", "Escape")
        self.wait_focus(program, "Button", "Uncompress")
        self.assertEqual(self.read("report.txt"), REPORT)

    def test_an_error_box_answered_each_way_gives_the_focus_back(self):
        program = self.start("missing.txt")
        expected = (f'Cannot open file "{windows_path(self.path("missing.txt"))}". '
                    "File not found.")
        for how in ("Return", "Escape", "click"):
            with self.subTest(how=how):
                self.desktop.click_at(*self.control(program, "Button", "Compress").centre)
                self.answer(program, expected, how)
                self.wait_focus(program, "Button", "Compress")
        self.assertEqual(os.listdir(self.folder), [])

    def test_a_file_chosen_in_the_picker_by_mouse(self):
        self.write("report.txt", REPORT)
        self.write("data.bin", b"chosen")
        elsewhere = self.path("elsewhere")
        os.mkdir(elsewhere)
        # The picker opens in the folder of the name in the box.
        program = self.start(windows_path(self.path("nothing.txt")), cwd=elsewhere)
        self.desktop.click_at(*self.picker(program).centre)
        wait_until(lambda: program.focus()[0] is not None and
                   program.focus()[0].text == "Selezione del file", what="the dialog active")
        self.screenshot("realinput-wine-picker.png")
        listed = wait_until(lambda: next((w.item("data.bin") for w in program.windows()
                                          if w.text == "Selezione del file"), None),
                            what="data.bin in the list")
        self.desktop.double_click_at(*listed.centre)
        wait_until(lambda: all(w.text != "Selezione del file" for w in program.windows()),
                   what="the file dialog to close")
        # Not the program's own folder: the full name goes into the box.
        wait_until(lambda: self.control(program, "Edit").text.lower() ==
                   windows_path(self.path("data.bin")).lower())
        self.wait_main_window_active(program)
        # The chosen file's folder is the current one now: a bare name is found there.
        self.desktop.click_at(*self.control(program, "Edit").centre)
        self.desktop.key("ctrl+a")
        self.desktop.type_text("report.txt")
        self.desktop.click_at(*self.control(program, "Button", "Compress").centre)
        self.answer(program, "File successfully compressed!", "click")
        self.assertEqual(zlib.decompress(self.read("report.txt.zip")), REPORT)

    def test_a_file_dropped_from_a_drag_source(self):
        self.write("data.bin", REPORT)
        program = self.start("something else.txt")
        # Dropped anywhere on the window, here on the Compress button.
        said = self.desktop.drag_file(self.path("data.bin"),
                                      *self.control(program, "Button", "Compress").centre)
        self.assertEqual(said[-2:], ["dropped", "finished"])
        wait_until(lambda: self.control(program, "Edit").text.lower() ==
                   windows_path(self.path("data.bin")).lower())
        self.desktop.click_at(*self.control(program, "Button", "Compress").centre)
        self.answer(program, "File successfully compressed!", "click")
        self.assertEqual(zlib.decompress(self.read("data.bin.zip")), REPORT)

    def test_the_picker_closed_with_escape_changes_nothing(self):
        program = self.start("report.txt")
        self.desktop.click_at(*self.picker(program).centre)
        wait_until(lambda: program.focus()[0] is not None and
                   program.focus()[0].text == "Selezione del file", what="the dialog active")
        self.desktop.key("Escape")
        wait_until(lambda: all(w.text != "Selezione del file" for w in program.windows()),
                   what="the file dialog to close")
        self.wait_main_window_active(program)
        self.assertEqual(self.control(program, "Edit").text, "report.txt")

    # A Win32 button takes the focus when pressed; the picker's hands it back, so Tab goes on
    # from the name box and not from a button outside the tab order.
    def test_the_focus_is_back_in_the_name_box_after_the_picker(self):
        program = self.start("report.txt")
        self.wait_focus(program, "Edit")
        self.desktop.click_at(*self.picker(program).centre)
        wait_until(lambda: program.focus()[0] is not None and
                   program.focus()[0].text == "Selezione del file", what="the dialog active")
        self.desktop.key("Escape")
        self.wait_focus(program, "Edit", timeout=10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
