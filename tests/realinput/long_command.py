"""What the progress suites share: the older destination, a source for a command held
part-way, and a source that keeps a command busy for many seconds where no hold is at hand."""

import atexit
import os
import shutil
import tempfile

# An older destination that a cancelled or closed command must leave byte for byte.
OLDER = b"an older compressed file, which must survive\n"

_made = None  # the one long source of this run, once made


def _write_long_source(path):
    """Pseudo-random text over 18 letters: it compresses, but slowly at Max. 256 MB for each
    core the compressor may use, so that the command outlasts its dialog's second by far on
    any machine (seconds when idle, tens of seconds on a busy one)."""
    megabytes = 256 * min(os.cpu_count() or 2, 8)
    table = bytes(b"abcdefghijklmnop \n"[i % 18] for i in range(256))
    with open(path, "wb") as out:
        for _ in range(megabytes):
            out.write(os.urandom(1 << 20).translate(table))


def put_source(path):
    """Puts a source of 64 MB at `path`, text that compresses: many reads for a command that a
    test holds part-way (command_hold.py), whose length does not rest on its size."""
    table = bytes(b"abcdefghijklmnop \n"[i % 18] for i in range(256))
    with open(path, "wb") as out:
        for _ in range(64):
            out.write(os.urandom(1 << 20).translate(table))


def put_long_source(path):
    """Puts the long source at `path`: a hard link to the one made once for the whole run
    (the commands only read it), or a copy where a link cannot be made."""
    global _made
    if _made is None:
        folder = tempfile.mkdtemp(prefix="realinput-long-")
        atexit.register(shutil.rmtree, folder, True)
        _made = os.path.join(folder, "long-source")
        _write_long_source(_made)
    try:
        os.link(_made, path)
    except OSError:
        shutil.copyfile(_made, path)
