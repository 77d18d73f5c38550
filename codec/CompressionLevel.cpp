#include "codec/CompressionLevel.h"

#include <zlib.h>

namespace codec {

int ZlibLevel(TZCompressionLevel level) {
  switch (level) {
    case TZCompressionLevel::zcNone:
      return Z_NO_COMPRESSION;
    case TZCompressionLevel::zcFastest:
      return Z_BEST_SPEED;
    case TZCompressionLevel::zcMax:
      return Z_BEST_COMPRESSION;
    case TZCompressionLevel::zcDefault:
      break;
  }
  return Z_DEFAULT_COMPRESSION;
}

}  // namespace codec
