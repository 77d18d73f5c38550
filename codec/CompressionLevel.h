// The compression level a caller picks, and the zlib level it stands for.
#pragma once

#include <cstdint>

namespace codec {

// The four levels a caller can ask for. Nothing stores a level or passes it by number, so
// callers rely on the names only.
enum class TZCompressionLevel : std::uint8_t {
  zcNone,     // zlib level 0: stored blocks only. The level box's "Fastest" means this one.
  zcFastest,  // zlib level 1. No command uses it: "Fastest" in the level box stores (zcNone).
  zcDefault,  // zlib's default level (Z_DEFAULT_COMPRESSION, which zlib treats as 6)
  zcMax,      // zlib level 9
};

// The zlib level handed to deflateInit for `level`.
int ZlibLevel(TZCompressionLevel level);

}  // namespace codec
