"""A drag source for the real-input tests: a small window that, once the mouse button is
pressed on it, drags files (as text/uri-list, one URI a line, in the order given) with the X
drag-and-drop protocol (XDND, version 5), following the real pointer until the button is
released, as a file manager does.

    python3 xdnd_source.py FILE...

Says on its standard output, one line each: "ready X Y" (the window is shown; press the button
at X, Y), "dragging", "accepted" and "refused" as the window under the pointer answers,
"dropped" (the button was released over a window that accepted) or "cancelled", then
"finished" once the target has taken the files, and ends.
"""

import os
import sys
import urllib.parse

from Xlib import X, Xatom, Xutil, display
from Xlib.protocol import event

VERSION = 5


def say(line):
    print(line, flush=True)


class DragSource:
    def __init__(self, paths):
        # Percent-encoded as file managers send it, byte for byte: a name that is not UTF-8
        # (Python holds its bytes as surrogates) reaches the target as the bytes it is.
        self.uri = "".join("file://" + urllib.parse.quote(os.fsencode(path), safe="/") + "\r\n"
                           for path in paths).encode()
        self.display = display.Display()
        screen = self.display.screen()
        self.root = screen.root
        self.atom = {name: self.display.intern_atom(name) for name in (
            "XdndAware", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave", "XdndDrop",
            "XdndFinished", "XdndSelection", "XdndActionCopy", "XdndTypeList",
            "text/uri-list", "TARGETS", "WM_DELETE_WINDOW", "_NET_WM_NAME", "UTF8_STRING")}
        self.window = self.root.create_window(
            40, 40, 160, 80, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
            background_pixel=screen.white_pixel,
            event_mask=X.ButtonPressMask | X.StructureNotifyMask | X.ExposureMask)
        self.window.set_wm_name("Drag source")
        # Where it was put, away from the middle of the screen where the program's window is.
        self.window.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.PPosition, x=40, y=40)
        self.window.change_property(self.atom["_NET_WM_NAME"], self.atom["UTF8_STRING"], 8,
                                    b"Drag source")
        self.target = None  # the XdndAware window under the pointer
        self.accepted = False
        self.waiting_status = False
        self.pending_position = None
        self.dropped = False
        self.shown = False

    def run(self):
        self.window.map()
        self.display.flush()
        while True:
            happened = self.display.next_event()
            if happened.type == X.Expose and not self.shown:
                # Shown where the window manager placed it.
                self.shown = True
                where = self.root.translate_coords(self.window, 80, 40)
                say(f"ready {where.x} {where.y}")
            elif happened.type == X.ButtonPress and happened.window == self.window:
                self.start(happened.time)
            elif happened.type == X.MotionNotify:
                self.move(happened.root_x, happened.root_y, happened.time)
            elif happened.type == X.ButtonRelease:
                self.release(happened.time)
            elif happened.type == X.SelectionRequest:
                self.give(happened)
            elif happened.type == X.ClientMessage:
                if self.answer(happened):
                    return

    def start(self, when):
        self.window.grab_pointer(False,
                                  X.PointerMotionMask | X.ButtonReleaseMask, X.GrabModeAsync,
                                  X.GrabModeAsync, X.NONE, X.NONE, when)
        self.window.set_selection_owner(self.atom["XdndSelection"], when)
        self.display.flush()
        say("dragging")

    def aware_window_at(self, x, y):
        """The top-level window under the point that takes drops, if any."""
        window = self.root
        while True:
            child = window.translate_coords(self.root, x, y).child
            if not child or child == X.NONE:
                return None
            aware = child.get_full_property(self.atom["XdndAware"], X.AnyPropertyType)
            if aware is not None and aware.value and aware.value[0] >= 3:
                return child
            window = child

    def send(self, to, kind, data):
        message = event.ClientMessage(window=to, client_type=self.atom[kind],
                                      data=(32, (data + [0] * 5)[:5]))
        to.send_event(message, event_mask=0)
        self.display.flush()

    def move(self, x, y, when):
        target = self.aware_window_at(x, y)
        if target != self.target:
            if self.target is not None:
                self.send(self.target, "XdndLeave", [self.window.id, 0])
            self.target, self.accepted, self.waiting_status = target, False, False
            if target is not None:
                self.send(target, "XdndEnter",
                          [self.window.id, VERSION << 24, self.atom["text/uri-list"]])
        if self.target is None:
            return
        # One position at a time: the next waits for the target's answer to this one.
        self.pending_position = [self.window.id, 0, (x << 16) | y, when,
                                 self.atom["XdndActionCopy"]]
        if not self.waiting_status:
            self.send_position()

    def send_position(self):
        self.send(self.target, "XdndPosition", self.pending_position)
        self.pending_position = None
        self.waiting_status = True

    def release(self, when):
        self.display.ungrab_pointer(when)
        if self.target is not None and self.accepted:
            self.send(self.target, "XdndDrop", [self.window.id, 0, when])
            self.dropped = True
            say("dropped")
        else:
            if self.target is not None:
                self.send(self.target, "XdndLeave", [self.window.id, 0])
            say("cancelled")
            sys.exit(0)

    def answer(self, message):
        """Handles the target's messages; true once the drag is over."""
        kind = message.client_type
        data = message.data[1]
        if kind == self.atom["XdndStatus"]:
            self.waiting_status = False
            accepted = bool(data[1] & 1)
            if accepted != self.accepted:
                say("accepted" if accepted else "refused")
            self.accepted = accepted
            if self.pending_position is not None and not self.dropped:
                self.send_position()
        elif kind == self.atom["XdndFinished"]:
            say("finished")
            return True
        return False

    def give(self, request):
        """Hands the file's URI to the target that asks for it."""
        property_name = request.property or request.target
        if request.target == self.atom["text/uri-list"]:
            request.requestor.change_property(property_name, self.atom["text/uri-list"], 8,
                                              self.uri)
        elif request.target == self.atom["TARGETS"]:
            request.requestor.change_property(property_name, Xatom.ATOM, 32,
                                              [self.atom["text/uri-list"], self.atom["TARGETS"]])
        else:
            property_name = X.NONE
        notify = event.SelectionNotify(time=request.time, requestor=request.requestor,
                                       selection=request.selection, target=request.target,
                                       property=property_name)
        request.requestor.send_event(notify)
        self.display.flush()


if __name__ == "__main__":
    DragSource(sys.argv[1:]).run()
