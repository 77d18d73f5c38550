// Inflate on one core while a second one checks and writes what it produces.
#pragma once

#include <cstddef>

#include "codec/Stream.h"
#include "codec/engines/ZlibCoder.h"

namespace codec {

// Whether a second thread takes part: with zlib, the checksum and the writes; with ISA-L,
// the checker that vouches for its result (see PipelinedInflate.cpp).
enum class InflateWriting {
  kOnSecondThread,  // for files: that work overlaps the decoding
  kOnThisThread,    // no thread started: for many small inputs (the fuzzer), where starting
                    // one per input would cost far more than it saves
};

// Which library decodes the deflate data.
enum class InflateEngine {
  kIsalFirst,  // ISA-L where this build has it (IsalEngineBuilt()) and the header names the
               // 32 KiB window that every common compressor uses, its result standing only
               // where the checker vouches for it; zlib for everything else
  kZlib,       // zlib always
};

// The same contract as InflateStream (same results, same errors, same texts), arranged for
// speed: the zlib header is checked here, `engine` decodes the raw deflate data, and part of
// the work runs on a second thread as `writing` says. The trailer is compared with the
// Adler-32 once every byte is written. Reads and decodes through buffers of `bufferSize`
// bytes each. `source` is read from its first byte, `destination` written from empty.
//
// The outcome is zlib's by construction. ISA-L's result stands only when DeflateChecker
// vouches that zlib accepts the same data up to the same end, and the checksum holds; in every
// other case (ISA-L refuses, ends elsewhere, or the checksum differs) what was written is
// dropped (RestartableOutput::Restart), `source` is rewound, and zlib restores the stream
// again from its start. Raises also what Rewind() and Restart() raise.
std::size_t PipelinedInflateStream(RewindableInput& source, RestartableOutput& destination,
                                   InflateWriting writing = InflateWriting::kOnSecondThread,
                                   std::size_t bufferSize = kInputChunkSize,
                                   InflateEngine engine = InflateEngine::kIsalFirst);

// For tests: PipelinedInflateStream with InflateEngine::kIsalFirst, but ISA-L, where the build
// has it, refuses the data once it has written its first piece, as if it had found damage
// there, so that the restore falls back to zlib from the start.
std::size_t PipelinedInflateStreamIsalRefusing(RewindableInput& source,
                                               RestartableOutput& destination,
                                               InflateWriting writing, std::size_t bufferSize);

// For a source that can be read only once (a pipe): InflateStream's contract (same results,
// same errors, same texts), decoded by zlib on this thread while a second one takes the
// Adler-32 and the writes. No other engine: a fast engine's result may have to be taken back,
// which neither a pipe read nor one written can. `destination` may hold part of the result
// when it raises, as with InflateStream.
std::size_t PipelinedZlibInflateStream(InputStream& source, OutputStream& destination,
                                       std::size_t bufferSize = kInputChunkSize);

}  // namespace codec
