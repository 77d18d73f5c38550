#include "codec/ExactZlib.h"

namespace codec {

const char* ExactStrategyName(int strategy) {
  switch (strategy) {
    case Z_FILTERED:
      return "filtered";
    case Z_HUFFMAN_ONLY:
      return "huffman";
    case Z_RLE:
      return "rle";
    case Z_FIXED:
      return "fixed";
    default:
      return "default";
  }
}

const char* ZlibVersionText() {
  return zlibVersion();
}

}  // namespace codec
