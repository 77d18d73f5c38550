// The codec's operations on many files at once: small files side by side, one per core, and
// their flushes together.
#pragma once

#include <cstddef>
#include <exception>
#include <span>

#include "codec/CompressionLevel.h"
#include "codec/Operation.h"
#include "codec/ProgressObserver.h"
#include "codec/platform/FileServices.h"

namespace codec {

// One file of a batch: what CompressFile, UncompressFile or TestFile is given (kTest uses no
// destination).
struct BatchFile {
  FileName source;
  FileName destination;
};

// What the caller hears of a batch, always on the thread that called RunFileBatch; the
// progress and stop of a file as for one command (ProgressObserver), StopRequested() also from
// the batch's own threads.
class BatchObserver : public ProgressObserver {
 public:
  // File `index` (from 0) is the one in hand: the Progress() reports that follow are about it.
  virtual void FileStarting(std::size_t index) = 0;
  // File `index` is done: `failure` is null when it succeeded, else what its own command
  // would have raised for it.
  virtual void FileDone(std::size_t index, std::exception_ptr failure) = 0;
  // File `index`, restored or tested, had `count` (> 0) bytes after its stream, which were
  // ignored; heard just before its FileDone() with no failure. Nothing by default.
  virtual void BytesAfterStream(std::size_t /*index*/, std::int64_t /*count*/) {}
};

// Runs `operation` on each of `files` (CompressFile at `level`, UncompressFile, TestFile),
// each with every promise of its own command: the refusals before any work, a destination
// replaced only by its complete, flushed new content, nothing left behind on a failure, the
// same errors and texts. A failure of one file does not stop the others.
// The observer hears FileStarting(i), then Progress() reports, then FileDone(i, ...) for each
// file in the order of `files`, however the work was shared out: a source of
// kParallelThreshold bytes or more is done alone on every core, with Progress() while it runs.
// Smaller ones are done side by side, each coded on one core, up to one per core, while
// further threads flush and rename the ones coded before (as many files in flight as the
// limit on open files leaves room for, OpenFilesLeft, at least one), so that their flushes overlap
// and share the file system's journal commits; the observer hears each such file once it is done,
// with one Progress() of its whole size. The flush of each folder, which makes the renames in it
// durable, is done once for many files (FolderFlushes), and for all of them before this returns or
// raises. Files that depend on one another (one reads or writes what an earlier one of `files`
// writes, as `--compress f f.zip` does) are never done side by side: the outcome is that of their
// commands one after another. A small file that found no room on its disk beside the others is
// done again by itself before the observer hears of it, so that files which fit one after
// another do not all fail for the room they took from one another.
// A stop that StopRequested() asks for raises ECancelled once the files in hand have
// stopped: every file the observer has heard as done stays done; of the others, a few (those
// already renamed when the stop came, side by side with the one the observer hears next) may
// be done too, and every other keeps its older destination and leaves nothing behind.
// Raises EOutOfMemory when the threads for the files side by side cannot be started, with the
// same cleaning up; what the observer raises passes through likewise. Raises nothing else.
void RunFileBatch(Operation operation, TZCompressionLevel level, std::span<const BatchFile> files,
                  BatchObserver& observer);

}  // namespace codec
