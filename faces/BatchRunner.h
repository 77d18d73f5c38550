// The commands on many files at once, each file with every promise of the window's single
// command: the refusals before any work, an older destination replaced only by a complete
// file, nothing left behind on a failure. The command line runs its files through here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "codec/CompressionLevel.h"
#include "codec/ProgressObserver.h"
#include "faces/CommandLine.h"
#include "window/FileNameRules.h"

namespace faces {

// What a face hears of a batch while it runs; the codec's observer for each file as well
// (its progress, and StopRequested() to stop the whole batch).
class BatchListener : public codec::ProgressObserver {
 public:
  // File `index` (from 0) of `count` starts, `name` as it was given.
  virtual void FileStarting(std::size_t index, std::size_t count, const Text& name) = 0;
  // It failed: `message` (UTF-8) is the text every face shows for the failure (FailureLine).
  virtual void FileFailed(const Text& name, const std::string& message) = 0;
  // It was restored or tested whole, and `count` (> 0) bytes after its stream were ignored.
  // Nothing by default: the window and the verbs say nothing of them.
  virtual void BytesIgnored(const Text& /*name*/, std::int64_t /*count*/) {}
};

struct BatchOutcome {
  std::size_t failed = 0;  // files that failed
  bool cancelled = false;  // the listener asked to stop; the files after it were not begun
};

// Runs `options.operation` on each of `names` in order, the files named by the window's rules
// (CompressFiles, UncompressFiles) and used exactly as given, not trimmed:
// - kCompress at `options.level`, kUncompress: codec::CompressFile / UncompressFile, or, with
//   `options.toStandardOutput`, the same to standard output; with `options.streams` kDash, "-"
//   reads standard input (and then always writes standard output);
// - kTest: codec::TestFile, or the stream read from standard input for "-"; writes nothing.
// The files between streams go to codec::RunFileBatch, which does small ones side by side;
// the listener still hears each file's start and failure in the order of `names`, on the
// calling thread. A failure of one file is told to the listener and the next file is done; a
// stop the listener asks for (ECancelled) ends the batch at once, with the destinations of the
// files in hand as RunFileBatch leaves them (older, or complete). Raises nothing the codec
// raises.
BatchOutcome RunBatch(const CommandOptions& options, const std::vector<Text>& names,
                      BatchListener& listener);

}  // namespace faces
