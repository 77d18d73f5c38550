// The compression level a caller picks, and the zlib level it stands for.
#pragma once

#include <cstdint>

namespace codec {

// Passed between the window and the codec as a one-byte ordinal; the ordinals are part of the
// contract (0 .. 3), so the enumerators must keep their order.
enum class TZCompressionLevel : std::uint8_t {
  zcNone = 0,     // zlib level 0: stored blocks only
  zcFastest = 1,  // zlib level 1
  zcDefault = 2,  // zlib's default level (Z_DEFAULT_COMPRESSION, which zlib treats as 6)
  zcMax = 3,      // zlib level 9
};

// The zlib level handed to deflateInit for `level`.
int ZlibLevel(TZCompressionLevel level);

}  // namespace codec
