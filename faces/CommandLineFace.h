// The program without its window: a command on files from the command line, for scripts and
// terminals. Starts no toolkit application and needs no display.
#pragma once

#include "faces/CommandLine.h"

namespace faces {

// Runs the batch that `commandLine` (Action::kBatch) names (RunBatch) and returns the exit
// status: 0 when every file succeeded, 1 when any failed (the others are still done), 130
// when Ctrl-C stopped it, 143 for SIGTERM and 129 for SIGHUP (InterruptWatch; each file in hand
// left as a failure leaves it, or complete where its rename came first; the rest not begun). Each
// failure is one line on standard error, "zlibcompress: NAME: TEXT", NAME as given and TEXT as the
// window's error box says it. While standard error is a terminal and the command has run for over a
// second, one line there, rewritten in place, shows which file of how many, the bytes done with the
// speed, and the time left; it is cleared before anything else is printed and at the end.
// A compress whose result would go to standard output while that is a terminal is refused
// with one line on standard error and status 1, unless --force (commandLine.force).
int RunCommandLine(const CommandLine& commandLine);

}  // namespace faces
