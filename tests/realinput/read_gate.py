"""A gate on the reads of one file, for tests that need a command still at work when they act:
the command reads the first few pieces of its source, then its next read waits in the kernel
until the test opens the gate. Long by construction, whatever the machine's speed; and it holds
any process, Wine's included, with no help from the program.

It is Linux fanotify's permission event: every read(2) of the marked file (by any process
other than the listener) waits for the listener's answer. Needs root (CAP_SYS_ADMIN).

    with ReadGate(path, passing_reads=4) as gate:   # before the command starts
        ...start the command...; gate.wait_held()
        ...act (cancel, close)...; gate.release()

Run as a program, it serves gates to a test that cannot call it, such as a Windows test
program under Wine:

    read_gate.py serve COMMAND...

runs COMMAND with READ_GATE_PORT set to a TCP port on 127.0.0.1. On each connection, lines of
text, each answered by one line, "ok" or "error TEXT":
    hold READS PATH   a gate on the file at the Linux PATH that lets READS reads pass
    wait-held         answers once a read is held
    held              answers "yes" when a read is held now, "no" when none is
    allow N           lets N more reads pass (the one held first), then holds again
    release           lets every read pass from now on
The connection's gate opens when the connection ends. The exit status is COMMAND's.
"""

import ctypes
import os
import select
import socket
import struct
import subprocess
import sys
import threading

FAN_CLOEXEC = 0x01
FAN_CLASS_CONTENT = 0x04
FAN_REPORT_TID = 0x100
FAN_MARK_ADD = 0x01
FAN_ACCESS_PERM = 0x00020000
FAN_ALLOW = 0x01
O_LARGEFILE = 0o100000
AT_FDCWD = -100

# struct fanotify_event_metadata: event_len, vers, reserved, metadata_len, mask, fd, pid.
_EVENT = struct.Struct("=IBBHQii")
# struct fanotify_response: fd, response.
_RESPONSE = struct.Struct("=iI")

_libc = ctypes.CDLL(None, use_errno=True)
_libc.fanotify_init.argtypes = [ctypes.c_uint, ctypes.c_uint]
_libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int,
                                ctypes.c_char_p]

TIMEOUT = 120.0  # a failure guard only: no verdict rests on it


class ReadGate:
    """The gate on the file at `path`: its first `passing_reads` reads pass, each later one
    waits until `allow` or `release`. Closing the gate (or the process ending) lets every read
    pass, so a failed test leaves no process held."""

    def __init__(self, path, passing_reads):
        self._fan = _libc.fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_REPORT_TID,
                                        os.O_RDONLY | O_LARGEFILE)
        if self._fan < 0:
            error = ctypes.get_errno()
            raise OSError(error, f"fanotify_init: {os.strerror(error)} (the gate needs root)")
        if _libc.fanotify_mark(self._fan, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD,
                               os.fsencode(path)) != 0:
            error = ctypes.get_errno()
            os.close(self._fan)
            raise OSError(error, f"fanotify_mark {path}: {os.strerror(error)}")
        self._changed = threading.Condition()
        self._budget = passing_reads  # reads that may still pass; None: every read
        self._held = []  # (event fd, thread id) of the reads waiting, oldest first
        self.passed = 0  # reads let through so far
        self._wake_read, self._wake_write = os.pipe()
        self._listener = threading.Thread(target=self._listen, daemon=True)
        self._listener.start()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def _listen(self):
        while True:
            ready, _, _ = select.select([self._fan, self._wake_read], [], [])
            if self._wake_read in ready:
                return
            data = os.read(self._fan, 4096)
            with self._changed:
                offset = 0
                while offset + _EVENT.size <= len(data):
                    event_len, _, _, _, _, fd, tid = _EVENT.unpack_from(data, offset)
                    self._held.append((fd, tid))
                    offset += event_len
                self._answer()
                self._changed.notify_all()

    def _answer(self):
        """Lets the held reads pass that the budget allows. Called with the lock held."""
        while self._held and (self._budget is None or self._budget > 0):
            fd, _ = self._held.pop(0)
            os.write(self._fan, _RESPONSE.pack(fd, FAN_ALLOW))
            os.close(fd)
            self.passed += 1
            if self._budget is not None:
                self._budget -= 1

    def wait_held(self, timeout=TIMEOUT):
        """Waits until a read is held, and gives the id of the thread that made it."""
        with self._changed:
            if not self._changed.wait_for(lambda: self._held, timeout):
                raise AssertionError(f"no read was held within {timeout} s "
                                     f"({self.passed} passed)")
            return self._held[0][1]

    def is_held(self):
        """Whether a read waits at the gate now."""
        with self._changed:
            return bool(self._held)

    def allow(self, reads):
        """Lets `reads` more reads pass (the held one first); the one after them is held."""
        with self._changed:
            if self._budget is not None:
                self._budget += reads
            self._answer()

    def release(self):
        """Lets every read pass, held or to come. Safe to call again."""
        with self._changed:
            self._budget = None
            self._answer()

    def close(self):
        """Releases the gate and ends its listener. Safe to call again."""
        if self._fan < 0:
            return
        self.release()
        os.write(self._wake_write, b"x")
        self._listener.join()
        os.close(self._wake_read)
        os.close(self._wake_write)
        # Closing the group also lets through any read that came after the listener stopped.
        os.close(self._fan)
        self._fan = -1


def _serve_connection(connection):
    gate = None
    lines = connection.makefile("r", encoding="utf-8", newline="\n")
    try:
        for line in lines:
            word, _, rest = line.rstrip("\n").partition(" ")
            try:
                if word == "hold":
                    reads, _, path = rest.partition(" ")
                    if gate is not None:
                        gate.close()
                    gate = ReadGate(path, int(reads))
                elif word == "held":
                    connection.sendall(b"yes\n" if gate.is_held() else b"no\n")
                    continue
                elif word == "wait-held":
                    gate.wait_held()
                elif word == "allow":
                    gate.allow(int(rest))
                elif word == "release":
                    gate.release()
                else:
                    raise ValueError(f"unknown request {word!r}")
                answer = "ok"
            except Exception as error:  # told to the test, whose assertion fails on it
                answer = f"error {error}"
            connection.sendall((answer + "\n").encode())
    finally:
        if gate is not None:
            gate.close()
        connection.close()


def serve(command):
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]

    def accept():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=_serve_connection, args=(connection,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    status = subprocess.call(command, env=dict(os.environ, READ_GATE_PORT=str(port)))
    listener.close()
    return status


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] != "serve":
        sys.exit("usage: read_gate.py serve COMMAND...")
    sys.exit(serve(sys.argv[2:]))
