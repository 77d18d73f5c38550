"""Holds the Linux build's command part-way, from outside, until the program itself has taken
the cancel: a long command by construction, whatever the machine's speed.

The program reads no setting that a test could use, so the hold is a debugger's: gdb attached
in non-stop mode, with a breakpoint on a read of the source (`codec::ObservedSource::Read`; for
a compress on every core, whose workers read their own pieces, where the command's thread hears
of each piece read, `codec::ObservedSource::TellRead`), stops only the command's thread there; the window's thread goes on, shows the progress dialog
after its second and handles the input. Once the program's own progress observer answers that
a stop was asked for (Cancel, Esc, the dialog's close box, or a close of the main window), the
debugger lets go, and the command stops at that very read.

    hold = CommandHold(program.process.pid)     # before the command starts
    ...start the command...; hold.wait_held()
    ...cancel...; hold.release_once_cancelled()
"""

import queue
import re
import subprocess
import threading

from display import TIMEOUT, WaitTimeout, wait_until

# The reads let through before the hold: the command has then written to its temporary.
READS_BEFORE_THE_HOLD = 3


class CommandHold:
    def __init__(self, pid):
        self._gdb = subprocess.Popen(
            ["gdb", "--nx", "--quiet", "--interpreter=mi2"], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self._token = 0
        self.thread = None  # gdb's number of the held thread, once held
        self._mi("-gdb-set non-stop on")
        self._mi("-gdb-set mi-async on")
        # In the background: no thread of the program stops, not even for a moment.
        self._mi(f'-interpreter-exec console "attach {pid} &"', timeout=120)
        self._mi(f"-break-insert -i {READS_BEFORE_THE_HOLD} codec::ObservedSource::Read")
        self._mi(f"-break-insert -i {READS_BEFORE_THE_HOLD} codec::ObservedSource::TellRead")

    def _read(self):
        for line in self._gdb.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def _next_line(self, deadline_seconds):
        try:
            line = self._lines.get(timeout=deadline_seconds)
        except queue.Empty:
            raise WaitTimeout("gdb did not answer") from None
        if line is None:
            raise WaitTimeout("gdb ended")
        if line.startswith("*stopped") and 'reason="breakpoint-hit"' in line:
            self.thread = re.search(r'thread-id="(\d+)"', line).group(1)
        return line

    def _mi(self, command, timeout=TIMEOUT):
        """Runs one MI command and returns its result record; fails on an error."""
        self._token += 1
        self._gdb.stdin.write(f"{self._token}{command}\n")
        self._gdb.stdin.flush()
        while True:
            line = self._next_line(timeout)
            if line.startswith(f"{self._token}^"):
                if line.startswith(f"{self._token}^error"):
                    raise AssertionError(f"gdb: {command}: {line}")
                return line

    def wait_held(self):
        """Waits until the command's thread is stopped at the breakpoint."""
        while self.thread is None:
            self._next_line(TIMEOUT)

    def cancelled(self):
        """Whether the program's progress observer asks the held command to stop."""
        line = self._mi(f"-data-evaluate-expression --thread {self.thread} --frame 0 "
                        '"observer_->StopRequested()"')
        return 'value="true"' in line

    def release_once_cancelled(self):
        """Waits until the program has taken the cancel, then lets the command go on."""
        self.wait_held()
        wait_until(self.cancelled, interval=0.02, what="the program to take the cancel")
        self.release()

    def release(self):
        """Lets the program go on untraced; safe to call again."""
        if self._gdb.poll() is not None:
            return
        try:
            self._mi("-break-delete")
            self._mi("-target-detach")
            self._gdb.stdin.write("-gdb-exit\n")
            self._gdb.stdin.flush()
            self._gdb.wait(TIMEOUT)
        except (OSError, WaitTimeout, AssertionError, subprocess.TimeoutExpired):
            self._gdb.kill()
            self._gdb.wait()
