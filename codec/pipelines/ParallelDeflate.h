// Deflate on every core: one zlib stream made of pieces compressed side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "codec/CompressionLevel.h"
#include "codec/Stream.h"

namespace codec {

// Which library compresses the pieces. The caller chooses (DeflateFile(), in FileCodec.cpp,
// for the program); nothing here overrides it.
enum class DeflateEngine {
  kLibdeflate,  // libdeflate at LibdeflateLevel(): each piece compressed on its own, and the
                // pieces joined (LibdeflatePiece.cpp); only where LibdeflateEngineBuilt()
  kZlib,        // zlib at the level's zlib level, each piece primed with the last 32 KiB of
                // the one before it so that matches reach across the cut as in one serial pass
};

// Compresses everything `source` yields into one zlib stream written to `destination`, the
// same format DeflateStream writes: the two-byte header of the level's zlib level, the
// deflate data of every byte in order, the Adler-32 of the whole. The source is cut into
// pieces of `pieceSize` bytes, compressed by up to `threads` workers with `engine`; the
// pieces' output is joined in order and their checksums combined. A source that fits in one
// piece is compressed on the calling thread alone; otherwise the calling thread only reads,
// and the workers compress, write in order and combine the checksums. The bytes written are
// the same whatever `threads` is. At most 1.5 pieces per worker and 2 more exist at once
// (input and output each at most about `pieceSize`), so memory stays flat whatever the size
// of the source and grows with the workers only. `destination` is written on the workers'
// threads, by one at a time, in order.
// Raises as DeflateStream does; EZCompressionError also should libdeflate fail, and
// std::logic_error for DeflateEngine::kLibdeflate in a build without libdeflate.
void ParallelDeflateStream(InputStream& source, OutputStream& destination, TZCompressionLevel level,
                           unsigned threads, std::size_t pieceSize, DeflateEngine engine);

// The same bytes as ParallelDeflateStream writes for all of `source`, which is read at any
// offset instead: the workers read their pieces themselves, several at once, so that no one
// thread copies the whole source. Calls `read` (when set) on the calling thread with the
// bytes of the source read so far, each time more have been read and once with all of them;
// what it raises stops the work and goes to the caller. The calling thread does nothing
// else. At most 1.5 pieces per worker and 2 more exist at once, as in ParallelDeflateStream.
// With fewer than 2 threads, or a source of one piece, it reads in order on the calling
// thread as ParallelDeflateStream does, and calls `read` once at the end.
// Raises as ParallelDeflateStream does, and EReadError when `source` gives fewer bytes than
// its Size() said.
void ParallelDeflateAt(const PositionalInput& source, OutputStream& destination,
                       TZCompressionLevel level, unsigned threads, std::size_t pieceSize,
                       DeflateEngine engine, const std::function<void(std::int64_t)>& read);

}  // namespace codec
