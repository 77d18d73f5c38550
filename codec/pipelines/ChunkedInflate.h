// Restoring on every core a zlib stream that has no flush points to cut it at (zlib's output in
// one piece, pigz -z without -i): see ChunkedInflate.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "codec/Stream.h"

namespace codec {

// How the deflate data is split, in bytes and symbols. The defaults are the files'; the tests
// and the fuzzer take small ones, so that short streams have many chunks.
struct InflateChunkSizes {
  // Each chunk's compressed bytes, in which a block start is looked for.
  std::size_t input = 64 << 10;
  // Chunks handed to the workers ahead of the one joined next, for each thread: while one
  // chunk is slow (or decoded again), the others go on with those after it.
  std::size_t perThread = 3;
  // A chunk's output, as 16-bit symbols: it stops at the first block's end past `softMost`,
  // or before a block that would take it past `most` (zeros expand a thousandfold; a block
  // that does so alone is decoded by zlib on one thread).
  std::size_t softMost = 1 << 19;
  std::size_t most = 3 << 18;
  // Fewer threads than this restore such a stream on one thread (with ISA-L, a checker beside
  // it) faster than in chunks, which decode more slowly and decode some of the data twice.
  unsigned leastThreads = 8;
  // Fewer idle cores than this (IdleProcessors()) restore it on one thread too: on a busy
  // machine the chunks' extra work (their starts looked for, their marks replaced) is not
  // made up for by the cores. The tests take 0, so that their way does not hang on the load.
  unsigned leastIdleCores = 8;
  // The bytes after its chunks that a run of chunks holds too, for the decode of its last
  // chunk, which goes on to a block's end past them: a block that runs further is decoded by
  // zlib on one thread.
  std::size_t overlap = 256 << 10;
};

// How a chunked restore went, for the tests and the bench.
struct ChunkedInflateReport {
  std::size_t chunks = 0;       // decoded by a worker from a start the decode before them proved
  std::size_t falseStarts = 0;  // decoded by a worker from a start found that no decode bore out
  std::size_t repairs = 0;      // parts decoded again on one thread from a start proven in them
  std::size_t largeBlocks = 0;  // runs of blocks decoded by zlib on one thread (too large for a
                                // chunk's output, or for its bytes)
  std::uint64_t largeBlockBytes = 0;
};

// Restores the zlib stream read from `source`'s current position (its header's first byte) on
// `threads` workers beside this thread, writing zlib's bytes to `destination` in order: the
// deflate data is split into chunks, a block start is guessed in each (FindBlockStart), each chunk
// is decoded from there by a worker with the bytes before it unknown (marks), and a chunk's output
// stands only when the decode of the one before it, itself standing, ended exactly at its start;
// the marks are then replaced by the bytes before it, and the Adler-32s of the chunks combined are
// compared with the trailer; what no guess proved is decoded here from where the chunk before
// ended. Returns the bytes read from `source` after the trailer; nullopt where anything is not
// proven as zlib would have it (damage, a cut stream, a checksum that differs, a header zlib
// refuses), after which `destination` holds part of the output and the caller restores the
// stream otherwise. Holds at most (threads * (perThread + 1) + 2) * (2 * most + 128 KiB) bytes of
// output (4 * 1.6 MiB a thread at the defaults, most of it untouched) beside the input of the
// chunks in flight, in runs of 16 chunks and `overlap` more. With a `report`, says how it went
// there. Raises what `source` and `destination` raise, and std::bad_alloc.
std::optional<std::size_t> ChunkedInflate(InputStream& source, OutputStream& destination,
                                          unsigned threads, const InflateChunkSizes& sizes = {},
                                          ChunkedInflateReport* report = nullptr);

}  // namespace codec
