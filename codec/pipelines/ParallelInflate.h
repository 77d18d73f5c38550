// Restoring one zlib stream on every core, where its data is cut into pieces that a decoder can
// start at: see ParallelInflate.cpp.
#pragma once

#include <cstddef>

#include "codec/Stream.h"
#include "codec/pipelines/ChunkedInflate.h"

namespace codec {

// Sources of fewer compressed bytes are restored on one thread (PipelinedInflateStream):
// such a stream holds a piece or two, and waking the workers would cost more than they save.
inline constexpr std::int64_t kParallelInflateThreshold = 1 << 20;

// The per core budget of a parallel restore: the pieces in flight, their input and their
// output, take at most this many bytes for each worker, whatever the stream expands to.
inline constexpr std::size_t kInflateBudgetPerCore = 8 << 20;

// How the data is cut into pieces, in bytes. The defaults are the files'; the tests and the
// fuzzer take small ones, so that short streams have many pieces.
struct InflatePieceSizes {
  // Cuts closer than this are not taken: each piece costs a worker's hand-over and ISA-L's
  // set-up, and this much deflate data stands for at most about a MiB.
  std::size_t minInput = 1 << 10;
  // A piece's compressed bytes are at most this many (a longer run without a cut is cut here
  // and decoded on the calling thread), and its output as a worker decodes it: a piece that
  // expands further (zeros expand a thousandfold) is decoded on the calling thread, straight
  // to the destination. Two pieces in flight per worker: kInflateBudgetPerCore.
  std::size_t maxInput = 2 << 20;
  std::size_t maxOutput = 2 << 20;
  // How much the calling thread decodes alone, from a proven start that no cut after it
  // confirms, before it gives the stream to the one-thread restore, which checks on a second
  // core. A false cut (a stored block's bytes, a Huffman block's) is bridged by decoding on to
  // the end of its piece, and a writer's pieces are seldom longer than this; a stream of
  // stored blocks with false cuts among their bytes and no true ones (zlib's level 0) is given
  // up on soon.
  std::uint64_t mostAlone = 2 << 20;
  // A stream whose cuts prove nothing is split into chunks of these instead (ChunkedInflate).
  InflateChunkSizes chunks = {};
};

// How a parallel restore went, for the tests and the bench: which way each piece was taken.
struct InflateReport {
  std::size_t fromWorkers = 0;  // pieces whose worker's decode stood
  std::size_t withWindow = 0;   // proven pieces decoded again with the bytes before them
  std::size_t alone = 0;        // pieces decoded on the calling thread from a start no cut proved
  bool chunked = false;         // no cuts proved: restored in chunks (ChunkedInflate)
  bool startedOver = false;     // the one-thread restore restored the stream from its start
};

// PipelinedInflateStream's contract (same results, same errors, same texts, `source` read from
// its first byte, `destination` written from empty, the unused bytes returned), restored with
// `threads` workers beside this thread where the data is cut into pieces by flushes (an empty
// stored block ending on a byte boundary, 00 00 FF FF): ISA-L decodes the pieces side by side,
// and DeflateChecker vouches for each as zlib would. A piece's result stands only when the
// piece before it is proven to end exactly where it starts; a piece that reaches into the
// bytes before it is decoded again with them. The Adler-32 is combined from the pieces' and
// compared with the trailer. Whatever the pieces do not prove (a cut that is not one, damage,
// a stream in one piece, a header naming a smaller window, a build without ISA-L, fewer than
// two threads) is restored in chunks (ChunkedInflate) from the start, and what that does not
// prove by PipelinedInflateStream from the start, each after destination.Restart() and
// source.Rewind(), so that the outcome is zlib's on every input.
// Holds at most kInflateBudgetPerCore per worker. With a `report`, says how it went there.
// Raises what PipelinedInflateStream raises.
std::size_t ParallelInflateStream(RewindableInput& source, RestartableOutput& destination,
                                  unsigned threads, const InflatePieceSizes& sizes = {},
                                  InflateReport* report = nullptr);

// ParallelInflateStream for a destination written once, in order, and never taken back
// (standard output): the same results, errors and texts, and every byte written is zlib's.
// Where the pieces prove nothing, zlib alone restores the stream again from its start and
// only the bytes after those already written reach `destination` (they are the same: every
// byte the pieces wrote was proven). On a failure `destination` may hold part of the result,
// as with InflateStream.
std::size_t ParallelInflateOnce(RewindableInput& source, OutputStream& destination,
                                unsigned threads, const InflatePieceSizes& sizes = {},
                                InflateReport* report = nullptr);

}  // namespace codec
