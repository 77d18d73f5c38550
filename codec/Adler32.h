// The Adler-32 checksum of the compressors, as fast as this build can make it.
#pragma once

#include <cstdint>
#include <span>

namespace codec {

// The Adler-32 of `bytes` continuing from `adler` (1 for the start), exactly as zlib's
// adler32() gives it: libdeflate's vectorised one where the build has libdeflate, zlib's
// otherwise. Any length, raises nothing.
std::uint32_t Adler32(std::uint32_t adler, std::span<const std::uint8_t> bytes);

}  // namespace codec
