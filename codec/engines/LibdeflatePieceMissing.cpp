// What stands in for LibdeflatePiece.cpp where the build has no libdeflate (no libdeflate-dev,
// or a Windows build without the engines cmake/windows-engines.sh builds):
// the compressor asks LibdeflateEngineBuilt() and then never makes a LibdeflatePieceCoder, so
// zlib compresses every level.
#include <stdexcept>

#include "codec/engines/LibdeflatePiece.h"
#include "codec/format/Adler32.h"

namespace codec {

bool LibdeflateEngineBuilt() {
  return false;
}

std::uint32_t LibdeflateAdler32(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
  return Adler32(adler, bytes);
}

int LibdeflateLevel(TZCompressionLevel) {
  throw std::logic_error("this build has no libdeflate");
}

LibdeflatePieceCoder::LibdeflatePieceCoder(TZCompressionLevel level)
    : level_(LibdeflateLevel(level)), compressor_(nullptr) {}

LibdeflatePieceCoder::~LibdeflatePieceCoder() = default;

std::size_t LibdeflatePieceCoder::Bound(std::size_t) const {
  return 0;
}

std::size_t LibdeflatePieceCoder::Compress(std::span<const std::uint8_t>, bool,
                                           std::span<std::uint8_t>) {
  return 0;
}

}  // namespace codec
