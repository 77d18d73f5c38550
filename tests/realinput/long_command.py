"""What the progress suites share: a source that keeps a command busy for many seconds."""

import os

# An older destination that a cancelled or closed command must leave byte for byte.
OLDER = b"an older compressed file, which must survive\n"


def write_long_source(path, megabytes=192):
    """Pseudo-random text over 18 letters: it compresses, but slowly at Max, so that the
    command outlasts a second by far on any machine (tens of seconds on a busy one)."""
    table = bytes(b"abcdefghijklmnop \n"[i % 18] for i in range(256))
    with open(path, "wb") as out:
        for _ in range(megabytes):
            out.write(os.urandom(1 << 20).translate(table))
