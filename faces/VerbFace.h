// The face the desktop's verbs run ("Compress with zlibcompress" in Explorer, Dolphin and
// Nemo): the command line's --gui.
#pragma once

#include "faces/CommandLine.h"
#include "toolkit/Toolkit.h"

namespace faces {

// Runs the command of `commandLine` (kBatch with gui set; kCompress or kUncompress on files)
// without the main window, through `application`: nothing shows for work done within a
// second, the progress dialog for longer work (the file in hand, the bytes of all), and at
// the end one error box when a file failed: "NAME: TEXT" for the one file, or for several
// names SeveralFilesSummary. The names of the other copies of the program started for the same
// choice of files (toolkit::GatherVerbNames) join this copy's batch; a copy that handed its
// names over ends at once. Returns the exit status: 0 when every file was done (or handed
// over), 1 when one failed, 130 when the user cancelled (the file in hand left as it was, the
// rest not begun; no box).
int RunVerb(toolkit::Application& application, const CommandLine& commandLine);

}  // namespace faces
