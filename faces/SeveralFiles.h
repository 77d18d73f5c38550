// Several files in one command: the window's Compress and Uncompress on a list of names and
// the desktop's verbs. One progress for the whole batch, naming the file in hand over the
// bytes of all the sources, and one box at the end.
#pragma once

#include <cstddef>
#include <vector>

#include "codec/CompressionLevel.h"
#include "faces/CommandLine.h"
#include "toolkit/Toolkit.h"
#include "window/FileNameRules.h"

namespace faces {

// How the name box shows several names: each in double quotes, separated by a blank, as a
// file dialog shows several chosen files: "a.txt" "b c.txt".
Text QuotedNames(const std::vector<Text>& names);

// One file of a batch that failed: its name as given, and the error box's text for it.
struct FileFailure {
  Text name;
  Text message;
};

// What the batches of one command have done so far.
struct SeveralFilesOutcome {
  std::size_t count = 0;  // the files begun or not, of every batch run
  std::vector<FileFailure> failures;
};

// The progress dialog's caption while file `index` (from 0) of `count` is in hand:
// "Compressing big (2 of 3)", with the name of the file read (for Uncompress, the ".zip").
Text SeveralFilesCaption(codec::Operation command, const Text& name, std::size_t index,
                         std::size_t count);

// Runs `options.operation` (kCompress at `options.level`, or kUncompress; on files: no
// standard output, streams kNone) on each of `names` in turn, by every
// rule of the single command (RunBatch), as the work of a progress run: `work` hears the
// caption of the file in hand and the bytes done of all the sources, and a cancel it asks for
// stops the batch as RunBatch stops (the file in hand left as it was, the rest not begun).
// Adds the files and their failures to `outcome`. Raises nothing.
void RunSeveralFiles(const CommandOptions& options, const std::vector<Text>& names,
                     toolkit::WorkProgress& work, SeveralFilesOutcome& outcome);

// The box at the end of a command on several files: "3 files successfully compressed!", or,
// when some failed, "2 of 3 files uncompressed; 1 failed:" with a line "NAME: TEXT" for each
// failure, the first kFailuresNamed of them, then "and N more.": a box of every failure of a
// thousand files would not fit the screen, and its OK with it.
inline constexpr std::size_t kFailuresNamed = 10;
Text SeveralFilesSummary(codec::Operation command, const SeveralFilesOutcome& outcome);

}  // namespace faces
