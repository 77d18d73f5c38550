"""What the commands suites compress: a report that compresses well, and zlib's header for
each level the level box offers (the second byte tells the level apart)."""

HEADERS = {"Fastest": b"\x78\x01", "Default": b"\x78\x9c", "Max": b"\x78\xda"}
REPORT = b"".join(b"line %d of a report that compresses well\n" % i for i in range(20000))
