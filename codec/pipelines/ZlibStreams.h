// Deflate and inflate between streams: the zlib work of the codec, with no files in sight.
#pragma once

#include <cstddef>

#include "codec/CompressionLevel.h"
#include "codec/ExactZlib.h"
#include "codec/Stream.h"
#include "codec/engines/ZlibCoder.h"

namespace codec {

// Compresses everything `source` yields into one zlib stream (zlib header for the level,
// deflate data, Adler-32) written to `destination`, using zlib's plain set-up: window bits 15,
// memory level 8, default strategy. Raises EZCompressionError for a negative zlib code,
// EOutOfMemory when the coder cannot be set up, and whatever the streams raise.
void DeflateStream(InputStream& source, OutputStream& destination, TZCompressionLevel level);

// The same with zlib's deflateInit2() set up as `settings` say: the bytes zlib's compress2()
// or deflate() over the whole source give for them, whatever the reads' sizes.
void DeflateStream(InputStream& source, OutputStream& destination,
                   const ExactZlibSettings& settings);

// Decodes one zlib stream from `source` into `destination` and returns how many bytes it read
// from `source` beyond the stream's end (they are not part of it and are ignored).
// Raises EZDecompressionError with zlib's code text ("data error" for a bad header, body or
// Adler-32, "need dictionary" for a stream that asks for a preset dictionary), or with
// "unexpected end of data" when `source` ends before the stream does (also when it is empty).
// Reads and decodes through buffers of `bufferSize` bytes each.
std::size_t InflateStream(InputStream& source, OutputStream& destination,
                          std::size_t bufferSize = kInputChunkSize);

}  // namespace codec
