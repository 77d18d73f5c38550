#!/usr/bin/env python3
"""The Windows build codes exactly as the Linux one. Usage:
    cross_build_bytes.py WINDOWS_CLI LINUX_PROGRAM
(WINDOWS_CLI runs under wine.) Both programs compress the same files at every level, one
piece and many (libdeflate's joined pieces), and must write the same bytes; each restores the
other's files (the file path: ISA-L, watched by the checker) to the sources; and both give the
same verdict, word for word, on cut and damaged copies."""

import os
import pathlib
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import wine_start  # noqa: E402

DEADLINE = 600  # seconds for one command of either program: far past any machine's speed
LEVELS = ("fastest", "default", "max")


def run(command, cwd):
    """Runs `command` in `cwd`; its standard error as bytes in the result's `stderr`. The
    output goes to files, not pipes: the helpers Wine starts along with the first program of
    a prefix inherit its handles and would hold a pipe open long after it ended."""
    def start():
        with tempfile.TemporaryFile() as err, tempfile.TemporaryFile() as out:
            try:
                done = subprocess.run(command, cwd=cwd, stdout=out, stderr=err,
                                      timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                sys.exit(f"FAIL: {command} did not end within {DEADLINE} s")
            err.seek(0)
            out.seek(0)
            done.stderr = err.read()
            return done.returncode, out.read(), done.stderr, done

    if command[0] != "wine":
        return start()[3]
    return wine_start.started(start)


def sources(source_root):
    """Text (this project's own sources), bytes that do not compress and zeros, each over several
    1 MiB pieces, so that matches and blocks fall across the cuts; a file of one piece; an
    empty one."""
    text = b"".join(p.read_bytes() for p in sorted(source_root.rglob("*.cpp")))
    rng = random.Random(36)
    mixed = (text * (3 * 2**20 // len(text) + 1))[: 3 * 2**20 + 1234]
    mixed += rng.randbytes(2**20 + 77) + bytes(2**20 + 5) + text[: 2**19]
    return {"mixed.bin": mixed, "small.txt": text[:200_000], "empty.bin": b""}


def failure_text(stderr, name):
    """The TEXT of the program's line `PROGRAM: NAME: TEXT` about `name`."""
    for line in stderr.decode("utf-8", "replace").splitlines():
        marker = f": {name}: "
        if marker in line:
            return line.split(marker, 1)[1].strip()
    return None


def main():
    windows_cli, linux_program = (os.path.abspath(name) for name in sys.argv[1:3])
    if not os.access(linux_program, os.X_OK):
        sys.exit(f"FAIL: no Linux program at {linux_program} (make builds it before this test)")
    source_root = pathlib.Path(__file__).resolve().parents[2] / "codec"
    failures = []
    builds = {"linux": [linux_program], "windows": ["wine", windows_cli]}
    with tempfile.TemporaryDirectory(prefix="cross-build-") as top:
        top = pathlib.Path(top)
        files = sources(source_root)
        outputs = {}
        for level in LEVELS:
            for build, program in builds.items():
                folder = top / level / build
                folder.mkdir(parents=True)
                for name, data in files.items():
                    (folder / name).write_bytes(data)
                done = run(program + ["--compress", "--level", level] + list(files), folder)
                if done.returncode != 0:
                    failures.append(f"{build} --compress --level {level}: status "
                                    f"{done.returncode}, {done.stderr!r}")
                    continue
                for name in files:
                    outputs[(level, build, name)] = (folder / (name + ".zip")).read_bytes()
            for name in files:
                linux = outputs.get((level, "linux", name))
                windows = outputs.get((level, "windows", name))
                if linux is None or windows is None:
                    continue
                if linux != windows:
                    failures.append(f"{name} at {level}: Linux wrote {len(linux)} bytes, "
                                    f"Windows {len(windows)}, not the same bytes")
                else:
                    print(f"{name} at {level}: {len(linux)} bytes from both")

        # Each build restores the other's files, named as files (not pipes).
        for level in LEVELS:
            for build, other in (("linux", "windows"), ("windows", "linux")):
                folder = top / "restore" / level / build
                folder.mkdir(parents=True)
                names = []
                for name in files:
                    if (level, other, name) in outputs:
                        (folder / (name + ".zip")).write_bytes(outputs[(level, other, name)])
                        names.append(name + ".zip")
                done = run(builds[build] + ["--uncompress"] + names, folder)
                if done.returncode != 0:
                    failures.append(f"{build} --uncompress of {other}'s {level} files: status "
                                    f"{done.returncode}, {done.stderr!r}")
                for name in files:
                    restored = folder / name
                    if restored.exists() and restored.read_bytes() != files[name]:
                        failures.append(f"{build} restored {other}'s {name} at {level} wrongly")

        # The same verdict on broken streams: cut at places in the header, the data and the
        # Adler-32, and damaged bytes there.
        stream = outputs.get(("default", "linux", "mixed.bin"))
        if stream is None:
            failures.append("no default-level stream to break")
        else:
            broken = {}
            for at in (0, 1, 2, 3, 1000, len(stream) // 2, len(stream) - 5, len(stream) - 1):
                broken[f"cut{at}.zip"] = stream[:at]
            for at in (1, 2, 40, len(stream) // 3, len(stream) // 2 + 7, len(stream) - 2):
                damaged = bytearray(stream)
                damaged[at] ^= 0x5A
                broken[f"damaged{at}.zip"] = bytes(damaged)
            verdicts = {}
            for build, program in builds.items():
                folder = top / "broken" / build
                folder.mkdir(parents=True)
                for name, data in broken.items():
                    (folder / name).write_bytes(data)
                done = run(program + ["--test"] + list(broken), folder)
                if done.returncode != 1:
                    failures.append(f"{build} --test on broken files: status {done.returncode}")
                verdicts[build] = {name: failure_text(done.stderr, name) for name in broken}
            for name in broken:
                linux, windows = verdicts["linux"][name], verdicts["windows"][name]
                if linux is None or linux != windows:
                    failures.append(f"{name}: Linux says {linux!r}, Windows {windows!r}")
            print(f"{len(broken)} broken streams: the same verdicts from both")

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
