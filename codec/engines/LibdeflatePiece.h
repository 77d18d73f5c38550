// libdeflate compressing pieces that join into one deflate stream. Implemented in
// LibdeflatePiece.cpp where the build found libdeflate, else by LibdeflatePieceMissing.cpp,
// which stands in for it: the callers ask LibdeflateEngineBuilt() and need no build switch of
// their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/CompressionLevel.h"

struct libdeflate_compressor;

namespace codec {

// Whether this build has libdeflate. Where it has not, LibdeflateAdler32() is zlib's and a
// LibdeflatePieceCoder cannot be made (its constructor raises std::logic_error).
bool LibdeflateEngineBuilt();

// The Adler-32 of `bytes` continuing from `adler`, as zlib's adler32() gives it: libdeflate's,
// the fastest of the three libraries (on the bench machine 27 GB/s, ISA-L's 11, zlib's 2).
// For Adler32() (Adler32.h), which picks the fastest one the build has.
std::uint32_t LibdeflateAdler32(std::uint32_t adler, std::span<const std::uint8_t> bytes);

// The libdeflate level that stands for `level`: the fastest one whose output stays no larger
// than zlib's at the level's own zlib level (see LibdeflatePiece.cpp for the measurements).
int LibdeflateLevel(TZCompressionLevel level);

// One libdeflate compressor at one level, owned for a scope (a few hundred KiB).
class LibdeflatePieceCoder {
 public:
  // Raises std::bad_alloc when libdeflate cannot allocate its compressor.
  explicit LibdeflatePieceCoder(TZCompressionLevel level);
  ~LibdeflatePieceCoder();
  LibdeflatePieceCoder(const LibdeflatePieceCoder&) = delete;
  LibdeflatePieceCoder& operator=(const LibdeflatePieceCoder&) = delete;

  // The room Compress() needs for `size` bytes of input.
  std::size_t Bound(std::size_t size) const;
  // Writes raw deflate data (RFC 1951) of `input` to `output`, which has Bound(input.size())
  // bytes, and returns how many it wrote. The data refers to no byte before `input`. When
  // `last`, it ends with a final block as any deflate data does; otherwise it ends as zlib's
  // sync flush ends, with no final block and on a byte boundary, so that the deflate data of
  // the next piece may follow it directly.
  // Raises EZCompressionError "data error" should libdeflate's data not read as deflate data
  // (a fault of the library, never of the input), EOutOfMemory when memory runs out.
  std::size_t Compress(std::span<const std::uint8_t> input, bool last,
                       std::span<std::uint8_t> output);

 private:
  const int level_;
  libdeflate_compressor* const compressor_;
};

}  // namespace codec
