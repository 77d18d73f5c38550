// --info: what each named file holds, told on standard output, for a person or (--json) for
// scripts. Starts no toolkit application and needs no display.
#pragma once

#include "faces/CommandLine.h"

namespace faces {

// Tells of each file of `commandLine` (Action::kInfo) in order what it holds at its start, or
// at --offset (codec::ExamineFile) and which zlib settings made it (codec::FindMadeByInFile, within
// its budget): InfoBlock, the blocks apart by a blank line, or with `json` one InfoJson line each.
// The file is named exactly as given ("-" is a file of that name) and read, never written. A file
// that cannot be read is one line on standard error, "zlibcompress: NAME: TEXT" as the batch's
// failures are, and the others are still told. Returns the exit status: 0 when every file was told
// (whatever it holds), 1 when any could not be read; Ctrl-C ends it at once with 130.
int RunInfo(const CommandLine& commandLine);

}  // namespace faces
