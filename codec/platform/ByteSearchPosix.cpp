#include <cstring>

#include "codec/platform/ByteSearch.h"

namespace codec {

const std::uint8_t* FindByte(const std::uint8_t* from, std::size_t count,
                             std::uint8_t value) noexcept {
  return static_cast<const std::uint8_t*>(std::memchr(from, value, count));
}

}  // namespace codec
