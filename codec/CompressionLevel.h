// The compression levels: one row each, every fact of a level in one place, as zlib's
// configuration_table holds its levels' settings. The window's level box, the command line
// (its parser, --help and its errors), the codec's choice of engine and the tests read the
// rows; adding a level is adding its TZCompressionLevel value and its row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace codec {

// The levels a caller can ask for. Nothing stores a level or passes it by number, so callers
// rely on the names only.
enum class TZCompressionLevel : std::uint8_t {
  zcNone,     // zlib level 0: stored blocks only. The level box's "Fastest" means this one.
  zcFastest,  // zlib level 1: the command line's --level 1 ("Fastest" in the box stores).
  zcDefault,  // zlib's default level (Z_DEFAULT_COMPRESSION, which zlib treats as 6)
  zcMax,      // zlib level 9
  // zlib's other levels, the command line's --level 2 .. 8 (and -2 .. -8); no box item.
  zcLevel2,
  zcLevel3,
  zcLevel4,
  zcLevel5,
  zcLevel7,
  zcLevel8,
};

// What compresses a level.
enum class LevelEngine : std::uint8_t {
  kStored,      // the stored blocks written by our own StoredDeflate: copying, not coding
  kZlib,        // zlib's deflate (on every core for a source of more than one piece)
  kLibdeflate,  // libdeflate's joined pieces where the build has libdeflate, zlib otherwise
};

struct CompressionLevelRow {
  TZCompressionLevel level;
  // The level box's item for it, as the box shows it; empty: the box does not offer it.
  std::string_view boxText;
  // The command line's name for it (--level NAME); empty: the command line does not offer it.
  std::string_view optionName;
  // What --help says of it in brackets after its name; empty: nothing.
  std::string_view optionHelp;
  // The level handed to zlib's deflateInit; -1 is Z_DEFAULT_COMPRESSION (zlib's 6).
  int zlibLevel;
  LevelEngine engine;
  // libdeflate's level for it: the fastest whose output on the bench corpus is no larger than
  // zlib's at zlibLevel (the figures are in engines/LibdeflatePiece.cpp).
  int libdeflateLevel;
  // The stream's second byte (FLG: the level zlib names in the header of its output at
  // zlibLevel); the first is always 0x78.
  std::uint8_t headerFlags;
};

// One row per level, in the order of TZCompressionLevel: the box lists its items and --help its
// names in this order.
inline constexpr CompressionLevelRow kCompressionLevels[] = {
    {.level = TZCompressionLevel::zcNone,
     .boxText = "Fastest",
     .optionName = "fastest",
     .optionHelp = "stored, no compression",
     .zlibLevel = 0,
     .engine = LevelEngine::kStored,
     .libdeflateLevel = 0,
     .headerFlags = 0x01},
    {.level = TZCompressionLevel::zcFastest,
     .boxText = "",
     .optionName = "",
     .optionHelp = "",
     .zlibLevel = 1,
     .engine = LevelEngine::kLibdeflate,
     .libdeflateLevel = 1,
     .headerFlags = 0x01},
    {.level = TZCompressionLevel::zcDefault,
     .boxText = "Default",
     .optionName = "default",
     .optionHelp = "",
     .zlibLevel = -1,
     .engine = LevelEngine::kLibdeflate,
     .libdeflateLevel = 6,
     .headerFlags = 0x9C},
    {.level = TZCompressionLevel::zcMax,
     .boxText = "Max",
     .optionName = "max",
     .optionHelp = "",
     .zlibLevel = 9,
     .engine = LevelEngine::kLibdeflate,
     .libdeflateLevel = 7,
     .headerFlags = 0xDA},
    {.level = TZCompressionLevel::zcLevel2,
     .boxText = "",
     .optionName = "",
     .optionHelp = "",
     .zlibLevel = 2,
     .engine = LevelEngine::kLibdeflate,
     .libdeflateLevel = 1,
     .headerFlags = 0x5E},
    {.level = TZCompressionLevel::zcLevel3,
     .boxText = "",
     .optionName = "",
     .optionHelp = "",
     .zlibLevel = 3,
     .engine = LevelEngine::kLibdeflate,
     .libdeflateLevel = 2,
     .headerFlags = 0x5E},
    {.level = TZCompressionLevel::zcLevel4,
     .boxText = "",
     .optionName = "",
     .optionHelp = "",
     .zlibLevel = 4,
     .engine = LevelEngine::kLibdeflate,
     .libdeflateLevel = 4,
     .headerFlags = 0x5E},
    {.level = TZCompressionLevel::zcLevel5,
     .boxText = "",
     .optionName = "",
     .optionHelp = "",
     .zlibLevel = 5,
     .engine = LevelEngine::kLibdeflate,
     .libdeflateLevel = 5,
     .headerFlags = 0x5E},
    {.level = TZCompressionLevel::zcLevel7,
     .boxText = "",
     .optionName = "",
     .optionHelp = "",
     .zlibLevel = 7,
     .engine = LevelEngine::kLibdeflate,
     .libdeflateLevel = 7,
     .headerFlags = 0xDA},
    {.level = TZCompressionLevel::zcLevel8,
     .boxText = "",
     .optionName = "",
     .optionHelp = "",
     .zlibLevel = 8,
     .engine = LevelEngine::kLibdeflate,
     .libdeflateLevel = 7,
     .headerFlags = 0xDA},
};

// The level a command uses when none is named: the box's first text, and the command line
// without --level.
inline constexpr TZCompressionLevel kDefaultLevel = TZCompressionLevel::zcDefault;

// The row of `level`.
constexpr const CompressionLevelRow& LevelRow(TZCompressionLevel level) {
  return kCompressionLevels[static_cast<std::size_t>(level)];
}

// The level's row whose optionName is `name` exactly (case and all); null when none.
const CompressionLevelRow* LevelWithOptionName(std::string_view name);

// The zlib level handed to deflateInit for `level`.
int ZlibLevel(TZCompressionLevel level);

}  // namespace codec
