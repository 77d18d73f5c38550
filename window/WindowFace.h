// The faces that need a window toolkit: the main window, and the desktop verbs' face (--gui)
// with its progress dialog and boxes. main() hands them the command lines it does not run
// itself; on Linux through the window's module (toolkit/WindowModule.h), on Windows directly.
#pragma once

#include "faces/CommandLine.h"

namespace window {

// Starts the platform's application and runs `commandLine`'s face on it: with kBatch (gui
// set) the verbs' face, returning its exit status; with kRun the one window with the
// command line's names in its name box, returning 0 once it is closed. `programPath` is
// main()'s argv[0]. Returns 1, after one line on standard error, when there is no display.
int RunWindowFace(const faces::CommandLine& commandLine, const char* programPath);

}  // namespace window
