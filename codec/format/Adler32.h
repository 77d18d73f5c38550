// The Adler-32 checksum, as fast as this build can make it.
#pragma once

#include <cstdint>
#include <span>

namespace codec {

// The Adler-32 of `bytes` continuing from `adler` (1 for the start), exactly as zlib's
// adler32() gives it: libdeflate's vectorised one where the build has libdeflate, ISA-L's
// where it has that library alone, zlib's otherwise. The one choice of the sum for the
// compressors and the restores alike. Any length, raises nothing.
std::uint32_t Adler32(std::uint32_t adler, std::span<const std::uint8_t> bytes);

}  // namespace codec
