// The codec's operations: a whole file into a compressed file and back.
//
// A compressed file holds exactly one zlib stream (RFC 1950) and nothing else: the two-byte
// header (78 01, 78 9C or 78 DA by level), the deflate data of every byte of the source in
// order, and the Adler-32 of those bytes, most significant byte first. Its conventional name
// ends in ".zip", but it is not a ZIP archive.
#pragma once

#include "codec/CompressionLevel.h"
#include "codec/FileServices.h"
#include "codec/Stream.h"

namespace codec {

// Compresses the file `source` into the file `destination` at `level`. The destination is
// replaced only when the whole compressed file has been written; on any failure an existing
// destination keeps its old content and no other file is left behind.
// Raises EFOpenError, EReadError, EFCreateError, EWriteError, EOutOfMemory or
// EZCompressionError.
void CompressFile(const FileName& source, const FileName& destination, TZCompressionLevel level);

// Restores the compressed file `source` into the file `destination`, with the same promise
// about the destination as CompressFile. Bytes after the end of the zlib stream are ignored.
// Raises EFOpenError, EReadError, EFCreateError, EWriteError, EOutOfMemory or
// EZDecompressionError ("data error" for input that is not an intact zlib stream,
// "unexpected end of data" for input cut short or empty, "need dictionary").
void UncompressFile(const FileName& source, const FileName& destination);

// Decodes the zlib stream that starts at `source`'s position and writes the decoded bytes at
// `destination`'s position. Afterwards `source` stands just past the stream's end: bytes after
// it are left unread. Raises EZDecompressionError as UncompressFile does, or EOutOfMemory.
void UncompressStream(MemoryStream& source, MemoryStream& destination);

}  // namespace codec
