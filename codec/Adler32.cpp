#include "codec/Adler32.h"

#include <zlib.h>

#include <algorithm>

#if ZLIBCOMPRESS_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace codec {

std::uint32_t Adler32(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
#if ZLIBCOMPRESS_HAVE_LIBDEFLATE
  return libdeflate_adler32(adler, bytes.data(), bytes.size());
#else
  // zlib counts in uInt, which may be narrower than a span's size.
  while (!bytes.empty()) {
    const std::size_t step = std::min<std::size_t>(bytes.size(), 1u << 30);
    adler = static_cast<std::uint32_t>(adler32(adler, bytes.data(), static_cast<uInt>(step)));
    bytes = bytes.subspan(step);
  }
  return adler;
#endif
}

}  // namespace codec
