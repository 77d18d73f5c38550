// The command line's tools for zlib data that is not a compressed file of its own: --scan and
// --extract of the streams inside a file, and the commands on one stream or with exact
// settings (--offset, --output, --zlib, --like), each file with every promise of the batch's
// commands. The rest goes to the batch runner.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "faces/BatchRunner.h"
#include "faces/CommandLine.h"

namespace faces {

// An --offset that lies past the end of its file; what() is the whole failure's text.
class EOffsetPastEnd final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raises EOffsetPastEnd ("offset N is past the end of FILE (SIZE bytes)") when `offset` lies
// past the end of the file `name`; an offset at its very end is not past it (the file holds
// nothing there). Raises EFOpenError when the file cannot be opened.
void CheckOffsetWithin(const Text& name, std::int64_t offset);

// Whether `commandLine` (Action::kBatch) is for these tools rather than RunBatch.
bool IsStreamToolCommand(const CommandLine& commandLine);

// Runs `commandLine`'s command on each of its names in order, telling `listener` of each
// file's start and failure (the next file is still done) as RunBatch does:
// - kScan: one line per stream found in each file on standard output (StreamLineText, or
//   StreamJsonText with --json), the broken ones too with --all;
// - kExtract: each whole stream found, or the one at --offset, restored into NAME.OFFSET
//   (OffsetName; or --output), the name of each file written on a line of standard output;
// - kCompress, kUncompress, kTest with --offset, --output, --zlib or --like: as one file of
//   RunBatch, from the stream at the offset, into the name given, with zlib's exact bytes, or
//   with those of the settings that reproduce the --like original's stream (a line on
//   standard error says which, and the new size against the original's; an original no
//   setting reproduces is this file's failure).
// A stop the listener asks for ends it, as RunBatch. Raises nothing the codec raises.
BatchOutcome RunStreamTools(const CommandLine& commandLine, BatchListener& listener);

// `name` with "." and `offset` in at least 8 lower-case hexadecimal digits appended:
// "game.pak" at 0x1a3f is "game.pak.00001a3f".
Text OffsetName(const Text& name, std::int64_t offset);

}  // namespace faces
