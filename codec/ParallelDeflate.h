// Deflate on every core: one zlib stream made of pieces compressed side by side.
#pragma once

#include <cstddef>

#include "codec/CompressionLevel.h"
#include "codec/Stream.h"

namespace codec {

// Compresses everything `source` yields into one zlib stream written to `destination`, the
// same format DeflateStream writes: the level's two-byte header, the deflate data of every
// byte in order, the Adler-32 of the whole. The source is cut into pieces of `pieceSize`
// bytes, compressed by `threads` workers, each piece primed with the last 32 KiB of the one
// before it so that matches reach across the cut as they would in one serial pass; the
// pieces' output is joined in order and their checksums combined. Output is a few bytes per
// piece larger than serial output, and bytes read or written never outrun the workers by
// more than a few pieces, so memory stays flat whatever the size.
// Raises as DeflateStream does.
void ParallelDeflateStream(InputStream& source, OutputStream& destination, TZCompressionLevel level,
                           unsigned threads, std::size_t pieceSize);

}  // namespace codec
