// The codec's one way of holding zlib: coders owned for the length of a scope, zlib's return
// codes turned into the program's errors, and the buffer sizes the coders work in.
#pragma once

#include <zlib.h>

#include <cstddef>

namespace codec {

// Bytes read from a source, and produced by a coder, per call: large enough that zlib's
// per-call overhead and the system calls vanish in the coding time, small enough that memory
// stays flat whatever the file's size.
inline constexpr std::size_t kInputChunkSize = 256 * 1024;
inline constexpr std::size_t kOutputChunkSize = 256 * 1024;

// deflate looks back at most this far, so a coder primed with this much of what came before
// finds every match a single pass over everything would find.
inline constexpr std::size_t kDeflateWindowSize = 32 * 1024;

// Raises the error for a zlib return code: EOutOfMemory "Out of memory" for Z_MEM_ERROR, so
// the user reads the same text as for any other allocation that fails; otherwise
// EZCompressionError with the code (ZlibFailure).
[[noreturn]] void RaiseCompressionError(int code);
// The same for the decompressor: EOutOfMemory, or EZDecompressionError with the code's text
// ("data error" for damaged data, a wrong header or checksum; "need dictionary").
[[noreturn]] void RaiseDecompressionError(int code);
// EZDecompressionError "unexpected end of data": the input ends before the stream does. A
// part of a stream restored as if it were the whole would report a failure as success.
[[noreturn]] void RaiseUnexpectedEnd();

// A deflate stream, set up at construction and released at destruction on every path.
// `windowBits` is 15 for a zlib stream with header and Adler-32, -15 for raw deflate data;
// memory level 8 and the default strategy unless given, as zlib's plain deflateInit uses.
// Raises as RaiseCompressionError when zlib cannot set it up (a setting it refuses too).
class DeflateCoder {
 public:
  DeflateCoder(int level, int windowBits, int memLevel = 8, int strategy = Z_DEFAULT_STRATEGY);
  ~DeflateCoder();
  DeflateCoder(const DeflateCoder&) = delete;
  DeflateCoder& operator=(const DeflateCoder&) = delete;

  z_stream& Stream() { return stream_; }

 private:
  z_stream stream_{};
};

// An inflate stream, likewise owned. `windowBits` is 15 for a zlib stream whose header and
// Adler-32 zlib checks, -15 for raw deflate data.
// Raises as RaiseDecompressionError when zlib cannot set it up.
class InflateCoder {
 public:
  explicit InflateCoder(int windowBits);
  ~InflateCoder();
  InflateCoder(const InflateCoder&) = delete;
  InflateCoder& operator=(const InflateCoder&) = delete;

  z_stream& Stream() { return stream_; }

 private:
  z_stream stream_{};
};

}  // namespace codec
