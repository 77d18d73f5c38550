// libdeflate compressing pieces that join into one deflate stream. Built only where CMake
// found libdeflate (see DeflateEngine in ParallelDeflate.h). Implemented in LibdeflatePiece.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/CompressionLevel.h"

struct libdeflate_compressor;

namespace codec {

// The libdeflate level that stands for `level`: the fastest one whose output stays no larger
// than zlib's at the level's own zlib level (see LibdeflatePiece.cpp for the measurements).
int LibdeflateLevel(TZCompressionLevel level);

class InflateCoder;

// One libdeflate compressor at one level, owned for a scope (a few hundred KiB), with the
// zlib inflater that finds where its pieces end.
class LibdeflatePieceCoder {
 public:
  // Raises std::bad_alloc when libdeflate cannot allocate its compressor.
  explicit LibdeflatePieceCoder(TZCompressionLevel level);
  ~LibdeflatePieceCoder();
  LibdeflatePieceCoder(const LibdeflatePieceCoder&) = delete;
  LibdeflatePieceCoder& operator=(const LibdeflatePieceCoder&) = delete;

  // Replaces `output` with raw deflate data (RFC 1951) of `input`, which refers to no byte
  // before `input`. When `last`, the data ends with a final block as any deflate data does;
  // otherwise it ends as zlib's sync flush ends, with no final block and on a byte boundary,
  // so that the deflate data of the next piece may follow it directly.
  // Raises EZCompressionError "data error" should libdeflate's data not read as deflate data
  // (a fault of the library, never of the input), EOutOfMemory or std::bad_alloc when memory
  // runs out.
  void Compress(std::span<const std::uint8_t> input, bool last, std::vector<std::uint8_t>& output);

 private:
  const int level_;
  libdeflate_compressor* const compressor_;
  std::unique_ptr<InflateCoder> inflater_;  // set up for the first piece that is not the last
};

}  // namespace codec
