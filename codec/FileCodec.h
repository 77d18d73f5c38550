// The codec's operations: a whole file into a compressed file and back.
//
// A compressed file holds exactly one zlib stream (RFC 1950) and nothing else: the two-byte
// header (78 01, 78 9C or 78 DA by level), the deflate data of every byte of the source in
// order, and the Adler-32 of those bytes, most significant byte first. Its conventional name
// ends in ".zip", but it is not a ZIP archive.
#pragma once

#include "codec/CompressionLevel.h"
#include "codec/FileServices.h"
#include "codec/ProgressObserver.h"
#include "codec/Stream.h"

namespace codec {

// Sources of fewer bytes are compressed on one thread: such a file compresses in a few
// milliseconds on one core, and starting threads would cost more than they save.
inline constexpr std::int64_t kParallelThreshold = 1 << 20;

// Compresses the file `source` into the file `destination` at `level`. The destination is
// replaced only when the whole compressed file has been written; on any failure an existing
// destination keeps its old content and no other file is left behind.
// With an `observer`, reports the bytes of the source read so far and stops, raising
// ECancelled, soon after the observer asks: the parallel workers finish the piece they are
// on (a few milliseconds) and are joined. Without one it behaves the same, unobserved.
// Raises EFOpenError, EReadError, EFCreateError, EWriteError, EOutOfMemory,
// EZCompressionError or ECancelled.
void CompressFile(const FileName& source, const FileName& destination, TZCompressionLevel level,
                  ProgressObserver* observer = nullptr);

// Restores the compressed file `source` into the file `destination`, with the same promise
// about the destination as CompressFile. Bytes after the end of the zlib stream are ignored.
// An `observer` hears the compressed bytes read so far and can stop it as for CompressFile.
// Raises EFOpenError, EReadError, EFCreateError, EWriteError, EOutOfMemory, ECancelled or
// EZDecompressionError ("data error" for input that is not an intact zlib stream,
// "unexpected end of data" for input cut short or empty, "need dictionary").
void UncompressFile(const FileName& source, const FileName& destination,
                    ProgressObserver* observer = nullptr);

// Decodes the zlib stream that starts at `source`'s position and writes the decoded bytes at
// `destination`'s position. Afterwards `source` stands just past the stream's end: bytes after
// it are left unread. Raises EZDecompressionError as UncompressFile does, or EOutOfMemory.
void UncompressStream(MemoryStream& source, MemoryStream& destination);

}  // namespace codec
