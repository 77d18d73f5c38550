#include "codec/CompressionLevel.h"

#include <zlib.h>

#include <iterator>

namespace codec {
namespace {

constexpr bool RowsInOrder() {
  for (std::size_t i = 0; i < std::size(kCompressionLevels); ++i) {
    if (static_cast<std::size_t>(kCompressionLevels[i].level) != i) return false;
  }
  return true;
}
static_assert(RowsInOrder(), "LevelRow() finds a level's row at its value");
static_assert(LevelRow(TZCompressionLevel::zcDefault).zlibLevel == Z_DEFAULT_COMPRESSION);
static_assert(LevelRow(TZCompressionLevel::zcNone).zlibLevel == Z_NO_COMPRESSION);

}  // namespace

const CompressionLevelRow* LevelWithOptionName(std::string_view name) {
  if (name.empty()) return nullptr;
  for (const CompressionLevelRow& row : kCompressionLevels) {
    if (row.optionName == name) return &row;
  }
  return nullptr;
}

int ZlibLevel(TZCompressionLevel level) {
  return LevelRow(level).zlibLevel;
}

}  // namespace codec
