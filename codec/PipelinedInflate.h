// Inflate on one core while a second one checks and writes what it produces.
#pragma once

#include <cstddef>

#include "codec/Stream.h"
#include "codec/ZlibCoder.h"

namespace codec {

// Whether a second thread takes part: with zlib, the checksum and the writes; with ISA-L,
// the checker that keeps its outcome zlib's (see PipelinedInflate.cpp).
enum class InflateWriting {
  kOnSecondThread,  // for files: that work overlaps the decoding
  kOnThisThread,    // no thread started: for many small inputs (the fuzzer), where starting
                    // one per input would cost far more than it saves
};

// Which library decodes the deflate data.
enum class InflateEngine {
  kFastest,  // ISA-L where this build has it and the header names the 32 KiB window that
             // every common compressor uses; zlib otherwise
  kZlib,     // zlib always
};

// Whether this build has ISA-L, so that InflateEngine::kFastest can choose it.
bool IsalEngineBuilt();

// The same contract as InflateStream (same results, same errors, same texts), arranged for
// speed: the zlib header is checked here, `engine` decodes the raw deflate data, and part
// of the work runs on a second thread as `writing` says. The trailer is compared with the
// Adler-32 once every byte is written. Reads and decodes through buffers of `bufferSize`
// bytes each.
std::size_t PipelinedInflateStream(InputStream& source, OutputStream& destination,
                                   InflateWriting writing = InflateWriting::kOnSecondThread,
                                   std::size_t bufferSize = kInputChunkSize,
                                   InflateEngine engine = InflateEngine::kFastest);

}  // namespace codec
