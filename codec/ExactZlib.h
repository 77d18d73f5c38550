// The settings of zlib's own deflate for output that must be zlib's byte for byte (the bytes an
// original was made with, to put edited data back in its place).
#pragma once

#include <zlib.h>

namespace codec {

// What deflateInit2() is given: a level 0-9 (or Z_DEFAULT_COMPRESSION, zlib's 6), memLevel
// 1-9, window bits 9-15 (zlib takes 8 as 9; -9 to -15 for raw deflate, with no zlib header
// or Adler-32), a strategy (Z_DEFAULT_STRATEGY, Z_FILTERED,
// Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED). The defaults are compress2()'s.
struct ExactZlibSettings {
  int level = Z_DEFAULT_COMPRESSION;
  int memLevel = 8;
  int windowBits = 15;
  int strategy = Z_DEFAULT_STRATEGY;
};

// The names the command line gives the strategies: "default", "filtered", "huffman", "rle",
// "fixed".
const char* ExactStrategyName(int strategy);

// The zlib version the build compresses with (zlibVersion()): another version may give other
// bytes for the same settings.
const char* ZlibVersionText();

}  // namespace codec
