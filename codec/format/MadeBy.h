// Which settings of this build's zlib reproduce a stream byte for byte: found by compressing
// the stream's own restored bytes with each candidate setting and comparing what comes out
// with the stream, each trial stopped at the first byte that differs.
//
// What it costs: a wrong setting shows itself in the first block deflate writes (after at most
// 2^(memLevel+6) symbols, a few KiB to a few MiB of restored bytes), so the wrong trials cost
// little; the one that fits runs over the whole stream at its level's speed. A zlib header
// leaves few candidates (its window and level flags must match: 18 for the default level,
// 54 to 117 for the others); raw deflate, having none, leaves all 1,701 distinct ones. A budget
// of restored bytes fed to the trials bounds the whole search.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "codec/Stream.h"
#include "codec/format/StreamFacts.h"
#include "codec/platform/FileServices.h"

namespace codec {

// A setting of deflateInit2(): level 0-9, memLevel 1-9, window bits 9-15 (zlib takes 8 in a
// zlib stream as 9, and no 8 at all for raw deflate), a strategy (Z_DEFAULT_STRATEGY,
// Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED).
struct ZlibSettings {
  int level = 6;
  int memLevel = 8;
  int windowBits = 15;
  int strategy = 0;
  bool operator==(const ZlibSettings&) const = default;
};

// The version of the zlib whose settings are searched ("1.2.13"): another version may write
// other bytes at the same settings.
const char* SearchedZlibVersion();

// The restored bytes fed to the trials of one search, in all, past which it stops: 256 MiB
// (about 5 s at zlib's default level on one core of a current machine, less at the faster
// levels).
inline constexpr std::int64_t kMadeByBudget = std::int64_t{256} << 20;

struct MadeBySearch {
  enum class Outcome {
    kFound,        // `settings` reproduce the stream byte for byte
    kNoSetting,    // every candidate was tried to its first differing byte: none fits
    kBudgetSpent,  // stopped at the budget; `settings`, when set, fit as far as they were tried
    kNotSearched,  // the stream does not restore whole (damaged, cut, a dictionary), or is
                   // no zlib or raw deflate stream
  };
  Outcome outcome = Outcome::kNotSearched;
  std::optional<ZlibSettings> settings;
  int trials = 0;               // settings tried
  std::int64_t bytesTried = 0;  // restored bytes fed to deflate over all trials
  // The most compressed bytes (of the deflate data, from its start) that any setting
  // reproduced before it differed, or the whole for the one that fits.
  std::int64_t longestMatch = 0;
  // kNoSetting: the deflate data's blocks, and of them the empty stored blocks that a flush
  // (Z_SYNC_FLUSH, Z_FULL_FLUSH) writes, which one deflate call never does: the mark of
  // pieces compressed apart and joined (pigz; this program's zlib pieces).
  std::int64_t blocks = 0;
  std::int64_t flushPoints = 0;
};

// Searches the settings that made the stream `facts` describe (ExamineStream on the same
// input). `input` is the whole input from its first byte; each trial rewinds it and reads the
// stream again. Candidates are tried in order of how common they are (zlib's defaults first),
// and the first that fits is the answer: for data too short to tell some settings apart (all
// in one block, no match reaching far), that is the most common of those that fit.
// Raises what `input` raises, EOutOfMemory.
MadeBySearch FindMadeBy(RewindableInput& input, const StreamFacts& facts,
                        std::int64_t budget = kMadeByBudget);
MadeBySearch FindMadeBy(std::span<const std::uint8_t> bytes, const StreamFacts& facts,
                        std::int64_t budget = kMadeByBudget);
// The same on the file `name` (opened as a SourceFile). Raises EFOpenError, EReadError,
// EOutOfMemory.
MadeBySearch FindMadeByInFile(const FileName& name, const StreamFacts& facts,
                              std::int64_t budget = kMadeByBudget);

}  // namespace codec
