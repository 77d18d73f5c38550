#include <emmintrin.h>

#include <bit>

#include "codec/platform/ByteSearch.h"

namespace codec {

// SSE2, which every x86-64 processor has: 64 bytes compared per step, then the 16 that hold
// the first match.
const std::uint8_t* FindByte(const std::uint8_t* from, std::size_t count,
                             std::uint8_t value) noexcept {
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
  const auto matches = [&](std::size_t at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
  };
  std::size_t at = 0;
  for (; at + 64 <= count; at += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 48));
    const __m128i any =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, wanted), _mm_cmpeq_epi8(b, wanted)),
                     _mm_or_si128(_mm_cmpeq_epi8(c, wanted), _mm_cmpeq_epi8(d, wanted)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  for (; at + 16 <= count; at += 16) {
    if (const unsigned mask = matches(at); mask != 0) return from + at + std::countr_zero(mask);
  }
  for (; at < count; ++at) {
    if (from[at] == value) return from + at;
  }
  return nullptr;
}

}  // namespace codec
