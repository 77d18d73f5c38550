// The coder a file operation picks for its source, shared by the operations on one file
// (FileCodec.cpp) and on many (FileBatch.cpp).
#pragma once

#include <cstdint>

#include "codec/CompressionLevel.h"
#include "codec/Stream.h"

namespace codec {

// How many cores one file's coding may take.
enum class CoreUse {
  kEvery,  // one file at a time: a large source is cut into pieces for every core
  kOne,    // files side by side, one per core: each is coded on the calling thread alone
};

// Compresses `source` into `destination` at `level` as CompressFile does: the same format,
// the coder its level and `size` call for (-1: not known beforehand, as for a pipe, and
// compressed as a large file is). Raises as CompressFile's coding does.
void DeflateFile(InputStream& source, std::int64_t size, OutputStream& destination,
                 TZCompressionLevel level, CoreUse cores);

class ObservedSource;

// The same for a source file under its observer, with the same bytes: where the file goes to
// the cores in pieces, the workers read their pieces themselves, at their offsets
// (ParallelDeflateAt), and the observer hears of the reads on the calling thread.
void DeflateFile(ObservedSource& source, OutputStream& destination, TZCompressionLevel level,
                 CoreUse cores);

}  // namespace codec
