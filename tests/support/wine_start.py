"""Starting a program under Wine from a suite that starts many, one after another.

Debian runs a prefix's wineserver with -p0: it ends with the prefix's last program. A program
started just as it ends may be dropped by Wine's loader before any Windows code runs: status 1,
nothing on standard output or error, within a few milliseconds. Seen about twice in 2,000
starts on a loaded machine, and never inside the program (a build that logged its start and
its end reached its end in 772 of 772 starts while the loader dropped others). Our programs
say a line with every failure, so a silent status 1 is Wine's and the start is made again; a
program that really ended that way would do it again every time and still fail its case."""

import sys

# Starts made before a silent status 1 is taken as the program's own.
STARTS = 3


# Wine's own report of a crash. Once in a whole run of these suites, on a loaded machine, it
# came on standard error beside a command whose status, lines and files were all right
# (`--compress --like`, which starts no thread); 510 starts of the same command did not show
# it again. The processes Wine starts with a prefix's server share the standard error of the
# command that started it, so the report may be theirs; whoever's it is, that start is made
# again and said on standard error, and a crash of the program that repeats still fails.
WINE_CRASH = "wine: Unhandled "


def dropped(status, out, err):
    """Whether a start ended as Wine's loader ends one it dropped, or Wine reported a crash."""
    crashed = WINE_CRASH in (err.decode(errors="replace") if isinstance(err, bytes) else err)
    return crashed or (status == 1 and not out and not err)


def started(start):
    """Calls `start()`, which starts the program once and returns (status, out, err, result),
    until it is not a dropped start or STARTS starts were made; returns the last `result`."""
    for attempt in range(1, STARTS + 1):
        status, out, err, result = start()
        if not dropped(status, out, err) or attempt == STARTS:
            return result
        print(f"note: Wine dropped start {attempt} or reported a crash in it; starting the program "
              "again",
              file=sys.stderr, flush=True)
    return result
