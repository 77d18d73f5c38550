#!/usr/bin/env python3
"""The benchmark's codec rows for the Windows build under Wine beside the Linux build, in one
run, turn about. Usage:
    bench/windows_rows.py LINUX_ROWS WINDOWS_ROWS_EXE CORPUS WORK_FOLDER [RUNS]
(the two builds of bench/CodecRows.cpp). Each run is a process of its own, begun with nothing
an earlier run wrote still on its way to the disk; "Wall s" is the codec's call as that process
timed it (the median of RUNS), "Process s" the whole process, which for the Windows build
includes Wine's own start. Compress writes to WORK_FOLDER on the disk, uncompress restores
from there and, as "in RAM", in /dev/shm."""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

DEADLINE = 900  # seconds for one run: far past any machine's speed
LEVELS = (("fastest", 0), ("default", 6), ("max", 9))
TARGET = 1.2


def windows_path(path):
    """`path` as a Windows program under Wine names it: Wine's drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_once(command):
    # Its output goes to files, not pipes: the helpers Wine starts along with the first
    # program of a prefix inherit its handles and would hold a pipe open long after it ended.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        os.sync()
        start = time.monotonic()
        child = subprocess.Popen(command, stdout=out, stderr=err)
        # A plain wait, so that the process's time is not rounded up to a poll's; a timer ends
        # a run that hangs.
        watchdog = threading.Timer(DEADLINE, child.kill)
        watchdog.start()
        child.wait()
        process = time.monotonic() - start
        watchdog.cancel()
        if process >= DEADLINE:
            sys.exit(f"{command} did not end within {DEADLINE} s")
        done = child
        out.seek(0)
        err.seek(0)
        if done.returncode != 0:
            sys.exit(f"{command} failed ({done.returncode}): {err.read().decode().strip()}")
        return float(out.read().decode().strip()), process


def median(values):
    return sorted(values)[len(values) // 2]


def main():
    linux_rows, windows_rows, corpus, work = sys.argv[1:5]
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    builds = {
        "Linux build": lambda *args: [linux_rows, *args],
        "Windows build, Wine": lambda *args: ["wine", windows_rows,
                                              *(a if a in ("compress", "uncompress", "fastest",
                                                           "default", "max") else windows_path(a)
                                                for a in args)],
    }
    plain = os.path.getsize(corpus)
    ram = "/dev/shm" if os.path.isdir("/dev/shm") else None
    # Wine's server kept up for the whole run, started by an untimed first run, so that no row
    # pays for it.
    subprocess.run(["wineserver", "-p"], check=False, stdout=subprocess.DEVNULL)
    run_once(builds["Windows build, Wine"]("compress", "fastest", corpus,
                                           os.path.join(work, "warm.zip")))
    os.remove(os.path.join(work, "warm.zip"))

    print("| Operation | Build | Wall s | MB/s | × Linux | Output bytes | Process s |")
    print("|---|---|---|---|---|---|---|")
    worst, unequal = 0.0, []

    def rows(operation, commands, outputs):
        nonlocal worst
        samples = {build: [] for build in commands}
        for _ in range(runs):
            for build, command in commands.items():
                samples[build].append(run_once(command))
        reference = None
        sizes = {build: os.path.getsize(outputs[build]) for build in commands}
        contents = {build: open(outputs[build], "rb").read() for build in commands}
        for build in commands:
            wall = median([s[0] for s in samples[build]])
            process = median([s[1] for s in samples[build]])
            reference = reference or wall
            ratio = wall / reference
            if build != "Linux build":
                worst = max(worst, ratio)
            print(f"| {operation} | {build} | {wall:.3f} | {plain / 1e6 / wall:.0f} | "
                  f"{ratio:.2f} | {sizes[build]} | {process:.3f} |")
        if len(set(contents.values())) != 1:
            unequal.append(operation)

    for name, level in LEVELS:
        outputs = {build: os.path.join(work, f"{i}-{level}.zip") for i, build in
                   enumerate(builds)}
        rows(f"compress -{level}",
             {b: builds[b]("compress", name, corpus, outputs[b]) for b in builds}, outputs)
        # Both restore the same file, the Linux build's (the bytes are the same anyway).
        compressed = outputs["Linux build"]
        restored = {build: os.path.join(work, f"{i}-{level}.out") for i, build in
                    enumerate(builds)}
        rows(f"uncompress -{level}",
             {b: builds[b]("uncompress", compressed, restored[b]) for b in builds}, restored)
        if ram:
            ram_zip = os.path.join(ram, "zlibcompress-bench-windows.zip")
            shutil.copyfile(compressed, ram_zip)
            ram_out = {build: os.path.join(ram, f"zlibcompress-bench-windows-{i}.out")
                       for i, build in enumerate(builds)}
            rows(f"uncompress -{level}, in RAM",
                 {b: builds[b]("uncompress", ram_zip, ram_out[b]) for b in builds}, ram_out)
            for name_ in [ram_zip, *ram_out.values()]:
                os.remove(name_)
        for name_ in [*outputs.values(), *restored.values()]:
            os.remove(name_)
    subprocess.run(["wineserver", "-k"], check=False)

    print()
    print(f"Slowest Windows row: {worst:.2f} x the Linux build's time (target {TARGET:.1f} x)"
          f"{'' if round(worst, 2) <= TARGET else ', over the target'}.")
    print("Output bytes: " + ("the same on every row." if not unequal else
                              "NOT the same on " + ", ".join(unequal) + "."))
    return 0 if not unequal else 1


if __name__ == "__main__":
    sys.exit(main())
