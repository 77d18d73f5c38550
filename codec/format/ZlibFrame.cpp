#include "codec/format/ZlibFrame.h"

#include <zlib.h>

#include "codec/engines/ZlibCoder.h"

namespace codec {

std::array<std::uint8_t, 2> ZlibHeaderBytes(int zlibLevel) {
  if (zlibLevel == Z_DEFAULT_COMPRESSION) zlibLevel = 6;
  const unsigned levelFlags = zlibLevel < 2 ? 0 : zlibLevel < 6 ? 1 : zlibLevel == 6 ? 2 : 3;
  unsigned header = (0x78u << 8) | (levelFlags << 6);
  header += 31 - header % 31;
  return {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header)};
}

std::array<std::uint8_t, 4> AdlerTrailerBytes(std::uint32_t adler) {
  return {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
          static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
}

int CheckZlibHeader(ChunkedInput& input) {
  const unsigned method = input.Take();
  const unsigned flags = input.Take();
  const int windowBits = static_cast<int>(method >> 4) + 8;
  if ((method * 256 + flags) % 31 != 0 || (method & 0x0F) != Z_DEFLATED || windowBits > 15) {
    RaiseDecompressionError(Z_DATA_ERROR);
  }
  if ((flags & 0x20) != 0) {
    for (int i = 0; i < 4; ++i) input.Take();
    RaiseDecompressionError(Z_NEED_DICT);
  }
  return windowBits;
}

std::optional<std::uint32_t> ReadAdlerTrailer(ChunkedInput& input) {
  std::uint32_t trailer = 0;
  for (int i = 0; i < 4; ++i) {
    if (!input.Fill()) return std::nullopt;
    trailer = (trailer << 8) | input.Unused().front();
    input.Use(1);
  }
  return trailer;
}

}  // namespace codec
