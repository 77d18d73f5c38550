"""What the commands suites compress: a report that compresses well, and zlib's header for
each level the level box offers (the second byte tells the level apart), read from the
levels' table, codec/CompressionLevel.h, as the program itself reads it."""

import pathlib
import re

_TABLE = (pathlib.Path(__file__).resolve().parents[2] / "codec" / "CompressionLevel.h").read_text()
# Each row: its .boxText = "..." and, further on in the same row, its .headerFlags = 0x...
HEADERS = {
    box: bytes([0x78, int(flags, 16)])
    for box, flags in re.findall(r'\.boxText = "([^"]*)".*?\.headerFlags = (0x[0-9A-Fa-f]+)', _TABLE, re.S)
    if box
}
assert set(HEADERS) >= {"Fastest", "Default", "Max"}, HEADERS
REPORT = b"".join(b"line %d of a report that compresses well\n" % i for i in range(20000))
