"""What the progress suite needs on both builds: the older destination, and a source for a
command held part-way."""

import os

# An older destination that a cancelled or closed command must leave byte for byte.
OLDER = b"an older compressed file, which must survive\n"


def put_source(path):
    """Puts a source of 64 MB at `path`, text that compresses: many reads for a command that a
    test holds part-way (command_hold.py, read_gate.py), whose length does not rest on its
    size."""
    table = bytes(b"abcdefghijklmnop \n"[i % 18] for i in range(256))
    with open(path, "wb") as out:
        for _ in range(64):
            out.write(os.urandom(1 << 20).translate(table))

