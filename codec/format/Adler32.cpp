#include "codec/format/Adler32.h"

#include <zlib.h>

#include <algorithm>

#include "codec/engines/IsalInflate.h"
#include "codec/engines/LibdeflatePiece.h"

namespace codec {

std::uint32_t Adler32(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
  if (LibdeflateEngineBuilt()) return LibdeflateAdler32(adler, bytes);
  if (IsalEngineBuilt()) return IsalAdler32(adler, bytes);
  // zlib counts in uInt, which may be narrower than a span's size.
  while (!bytes.empty()) {
    const std::size_t step = std::min<std::size_t>(bytes.size(), 1u << 30);
    adler = static_cast<std::uint32_t>(adler32(adler, bytes.data(), static_cast<uInt>(step)));
    bytes = bytes.subspan(step);
  }
  return adler;
}

}  // namespace codec
