#include "codec/format/MadeBy.h"

#include <zlib.h>

#include <algorithm>
#include <deque>
#include <tuple>
#include <vector>

#include "codec/engines/ZlibCoder.h"
#include "codec/pipelines/ZlibInflate.h"

namespace codec {

const char* SearchedZlibVersion() {
  return zlibVersion();
}

namespace {

// The level flags zlib's deflate writes into a zlib header for these settings.
int HeaderLevelFlags(const ZlibSettings& settings) {
  if (settings.strategy >= Z_HUFFMAN_ONLY || settings.level < 2) return 0;
  if (settings.level < 6) return 1;
  return settings.level == 6 ? 2 : 3;
}

// Every setting that gives its own output, in the order they are tried: the fewer of
// memLevel, window and strategy away from zlib's defaults, the sooner; then by strategy,
// memLevel, window and level, each most common first. Settings that give the same bytes as
// one already listed are left out: the stored level 0 whatever the strategy, Huffman-only and
// RLE whatever the level above 0 (listed at 6), and the filtered strategy at levels 1-3,
// whose lazy-less matching never consults it.
std::vector<ZlibSettings> Candidates(const StreamFacts& facts) {
  constexpr int kLevels[] = {6, 9, 1, 0, 5, 4, 3, 2, 7, 8};
  constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, Z_HUFFMAN_ONLY, Z_FIXED};
  constexpr int kMemLevels[] = {8, 9, 7, 6, 5, 4, 3, 2, 1};
  std::vector<int> windows;
  if (facts.header) {
    if (facts.header->windowBits >= 9) windows.push_back(facts.header->windowBits);
  } else {
    for (int bits = 15; bits >= 9; --bits) windows.push_back(bits);
  }
  const auto index = [](const auto& list, int value) {
    return static_cast<int>(std::find(std::begin(list), std::end(list), value) - std::begin(list));
  };
  std::vector<ZlibSettings> list;
  for (const int strategy : kStrategies) {
    for (const int memLevel : kMemLevels) {
      for (const int windowBits : windows) {
        for (const int level : kLevels) {
          if (level == 0 && strategy != Z_DEFAULT_STRATEGY) continue;
          if ((strategy == Z_HUFFMAN_ONLY || strategy == Z_RLE) && level != 6) continue;
          if (strategy == Z_FILTERED && level <= 3) continue;
          const ZlibSettings settings{level, memLevel, windowBits, strategy};
          if (facts.header &&
              HeaderLevelFlags(settings) != static_cast<int>(facts.header->levelHint)) {
            continue;
          }
          list.push_back(settings);
        }
      }
    }
  }
  const auto key = [&](const ZlibSettings& s) {
    const int away = (s.memLevel != 8) + (s.windowBits != 15) + (s.strategy != Z_DEFAULT_STRATEGY);
    return std::make_tuple(away, index(kStrategies, s.strategy), index(kMemLevels, s.memLevel),
                           -s.windowBits, index(kLevels, s.level));
  };
  std::stable_sort(list.begin(), list.end(),
                   [&](const ZlibSettings& a, const ZlibSettings& b) { return key(a) < key(b); });
  return list;
}

// A raw deflate stream at one setting, released on every path.
class TrialDeflate {
 public:
  explicit TrialDeflate(const ZlibSettings& settings) {
    const int code = deflateInit2(&stream_, settings.level, Z_DEFLATED, -settings.windowBits,
                                  settings.memLevel, settings.strategy);
    if (code != Z_OK) RaiseCompressionError(code);
  }
  ~TrialDeflate() { deflateEnd(&stream_); }
  TrialDeflate(const TrialDeflate&) = delete;
  TrialDeflate& operator=(const TrialDeflate&) = delete;
  z_stream& Stream() { return stream_; }

 private:
  z_stream stream_{};
};

// The deflate data of the stream under trial, read from the input for the inflate that
// restores it, and kept from the first byte not yet compared with the trial's output to the
// last read.
class BodyReader {
 public:
  // `compared`: the chunks are kept for Compare(); else each is let go at the next.
  BodyReader(RewindableInput& input, std::int64_t start, std::int64_t length, bool compared = true)
      : input_(input), left_(length), compared_(compared) {
    input_.Rewind();
    ScratchBuffer skip(std::min<std::size_t>(
        static_cast<std::size_t>(std::max<std::int64_t>(start, 1)), kInputChunkSize));
    for (std::int64_t toSkip = start; toSkip > 0;) {
      const auto want = static_cast<std::size_t>(std::min<std::int64_t>(toSkip, kInputChunkSize));
      const std::size_t count = input_.Read(skip.Bytes().first(want));
      if (count == 0) break;
      toSkip -= static_cast<std::int64_t>(count);
    }
  }

  // The next chunk of the deflate data, kept for Compare(); empty at its end.
  std::span<const std::uint8_t> Next() {
    std::vector<std::uint8_t> chunk(
        static_cast<std::size_t>(std::min<std::int64_t>(left_, kInputChunkSize)));
    std::size_t filled = 0;
    while (filled < chunk.size()) {
      const std::size_t count = input_.Read(std::span(chunk).subspan(filled));
      if (count == 0) break;
      filled += count;
    }
    chunk.resize(filled);
    left_ -= static_cast<std::int64_t>(filled);
    if (chunk.empty()) return {};
    if (!compared_) kept_.clear();
    kept_.push_back(std::move(chunk));
    return kept_.back();
  }

  // Compares `produced` with the deflate data from the first byte not yet compared, reading
  // more of it as needed. Returns how many of them agree; `compared` counts them all.
  std::size_t Compare(std::span<const std::uint8_t> produced, std::int64_t& compared) {
    std::size_t agreed = 0;
    while (agreed < produced.size()) {
      if (kept_.empty() && Next().empty()) break;
      const std::vector<std::uint8_t>& front = kept_.front();
      const std::size_t count = std::min(front.size() - frontUsed_, produced.size() - agreed);
      const auto mine = produced.subspan(agreed, count);
      const auto theirs = std::span(front).subspan(frontUsed_, count);
      const auto differ = std::mismatch(mine.begin(), mine.end(), theirs.begin());
      const auto same = static_cast<std::size_t>(differ.first - mine.begin());
      agreed += same;
      compared += static_cast<std::int64_t>(same);
      if (same < count) break;
      frontUsed_ += count;
      if (frontUsed_ == front.size()) {
        kept_.pop_front();
        frontUsed_ = 0;
      }
    }
    return agreed;
  }

 private:
  RewindableInput& input_;
  std::int64_t left_;
  const bool compared_;
  std::deque<std::vector<std::uint8_t>> kept_;
  std::size_t frontUsed_ = 0;
};

enum class TrialEnd { kFits, kDiffers, kBudgetSpent };

// What deflate is handed at a time: one stored block's worth, so that level 0 writes the
// blocks zlib writes when it has the whole input at once (compress2(), a single deflate() call).
constexpr std::size_t kTrialPiece = 65535;

// One trial: the deflate data restored and compressed again with `settings`, compared as it
// comes out. `matched` ends as the deflate data's bytes reproduced.
// What every trial of one search works in, made once: hundreds of trials that each stop
// after a few bytes would otherwise spend their time getting memory.
struct TrialBuffers {
  // Two pieces' room: a full piece is handed on only once a byte after it has come, so that
  // the last piece always goes with Z_FINISH, as in a single call.
  ScratchBuffer restored{2 * kTrialPiece};
  ScratchBuffer produced{kOutputChunkSize};
};

TrialEnd RunTrial(RewindableInput& input, TrialBuffers& buffers, std::int64_t bodyStart,
                  std::int64_t bodyLength, const ZlibSettings& settings, std::int64_t& budgetLeft,
                  std::int64_t& fed, std::int64_t& matched) {
  BodyReader body(input, bodyStart, bodyLength);
  InflateCoder inflater(-15);
  TrialDeflate deflater(settings);
  ScratchBuffer& restored = buffers.restored;
  ScratchBuffer& produced = buffers.produced;
  matched = 0;

  // Compresses the first `count` restored bytes, with Z_FINISH for the last; false as soon as
  // what comes out differs from the stream.
  const auto compress = [&](std::size_t count, bool last) {
    z_stream& stream = deflater.Stream();
    stream.next_in = restored.Bytes().data();
    stream.avail_in = static_cast<uInt>(count);
    fed += static_cast<std::int64_t>(count);
    budgetLeft -= static_cast<std::int64_t>(count);
    for (;;) {
      stream.next_out = produced.Bytes().data();
      stream.avail_out = static_cast<uInt>(produced.Bytes().size());
      const int code = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      if (code == Z_STREAM_ERROR) RaiseCompressionError(code);
      const auto out = produced.Bytes().first(produced.Bytes().size() - stream.avail_out);
      if (matched + static_cast<std::int64_t>(out.size()) > bodyLength ||
          body.Compare(out, matched) < out.size()) {
        return false;
      }
      if (last ? code == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out != 0) return true;
    }
  };

  z_stream& stream = inflater.Stream();
  std::size_t pending = 0;
  bool wantsInput = true;
  for (bool ended = false; !ended;) {
    if (stream.avail_in == 0 && wantsInput) {
      const std::span<const std::uint8_t> chunk = body.Next();
      if (chunk.empty()) return TrialEnd::kDiffers;  // only for data that did not decode whole
      stream.next_in = const_cast<std::uint8_t*>(chunk.data());
      stream.avail_in = static_cast<uInt>(chunk.size());
    }
    stream.next_out = restored.Bytes().data() + pending;
    stream.avail_out = static_cast<uInt>(restored.Bytes().size() - pending);
    const int code = inflate(&stream, Z_NO_FLUSH);
    if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) return TrialEnd::kDiffers;
    // Output left to give only when inflate filled the room it had.
    wantsInput = stream.avail_out != 0;
    pending = restored.Bytes().size() - stream.avail_out;
    ended = code == Z_STREAM_END;
    if (pending > kTrialPiece) {
      if (!compress(kTrialPiece, false)) return TrialEnd::kDiffers;
      std::copy(restored.Bytes().begin() + kTrialPiece, restored.Bytes().begin() + pending,
                restored.Bytes().begin());
      pending -= kTrialPiece;
      if (budgetLeft < 0) return TrialEnd::kBudgetSpent;
    }
  }
  if (!compress(pending, true) || matched != bodyLength) return TrialEnd::kDiffers;
  return TrialEnd::kFits;
}

// Counts the blocks of the deflate data and its flush points (empty stored blocks), zlib's
// inflate stopping at each block's end (Z_BLOCK): an empty stored block is a block that gave
// no byte and took at least its four length bytes.
void CountBlocks(RewindableInput& input, std::int64_t bodyStart, std::int64_t bodyLength,
                 MadeBySearch& search) {
  BodyReader body(input, bodyStart, bodyLength, false);
  InflateCoder inflater(-15);
  z_stream& stream = inflater.Stream();
  ScratchBuffer output(kOutputChunkSize);
  std::uint64_t inAtLastEnd = 0;
  std::uint64_t outAtLastEnd = 0;
  for (int code = Z_OK; code != Z_STREAM_END;) {
    if (stream.avail_in == 0) {
      const std::span<const std::uint8_t> chunk = body.Next();
      if (chunk.empty()) return;
      stream.next_in = const_cast<std::uint8_t*>(chunk.data());
      stream.avail_in = static_cast<uInt>(chunk.size());
    }
    stream.next_out = output.Bytes().data();
    stream.avail_out = static_cast<uInt>(output.Bytes().size());
    code = inflate(&stream, Z_BLOCK);
    if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) return;
    // Stopped before a block's header, or at the end: one more block has ended.
    if ((stream.data_type & 128) != 0 || code == Z_STREAM_END) {
      if (stream.total_in == inAtLastEnd && code != Z_STREAM_END) continue;
      ++search.blocks;
      if (stream.total_out == outAtLastEnd && stream.total_in >= inAtLastEnd + 4)
        ++search.flushPoints;
      inAtLastEnd = stream.total_in;
      outAtLastEnd = stream.total_out;
    }
  }
}

}  // namespace

MadeBySearch FindMadeBy(RewindableInput& input, const StreamFacts& facts, std::int64_t budget) {
  MadeBySearch search;
  const bool zlib = facts.kind == StreamKind::kZlib;
  if (!facts.Intact() || (!zlib && facts.kind != StreamKind::kRawDeflate)) return search;
  const std::int64_t bodyStart = facts.start + (zlib ? 2 : 0);
  const std::int64_t bodyLength = *facts.compressed - (zlib ? 6 : 0);
  std::int64_t budgetLeft = budget;
  search.outcome = MadeBySearch::Outcome::kNoSetting;
  TrialBuffers buffers;
  for (const ZlibSettings& settings : Candidates(facts)) {
    ++search.trials;
    std::int64_t matched = 0;
    const TrialEnd end = RunTrial(input, buffers, bodyStart, bodyLength, settings, budgetLeft,
                                  search.bytesTried, matched);
    if (end == TrialEnd::kFits) {
      search.outcome = MadeBySearch::Outcome::kFound;
      search.settings = settings;
      search.longestMatch = matched;
      return search;
    }
    if (matched > search.longestMatch || end == TrialEnd::kBudgetSpent) {
      search.longestMatch = std::max(search.longestMatch, matched);
    }
    if (end == TrialEnd::kBudgetSpent || budgetLeft < 0) {
      search.outcome = MadeBySearch::Outcome::kBudgetSpent;
      if (end == TrialEnd::kBudgetSpent) search.settings = settings;
      return search;
    }
  }
  CountBlocks(input, bodyStart, bodyLength, search);
  return search;
}

MadeBySearch FindMadeBy(std::span<const std::uint8_t> bytes, const StreamFacts& facts,
                        std::int64_t budget) {
  SpanInput input(bytes);
  return FindMadeBy(input, facts, budget);
}

MadeBySearch FindMadeByInFile(const FileName& name, const StreamFacts& facts, std::int64_t budget) {
  SourceFile file(name);
  return FindMadeBy(file, facts, budget);
}

}  // namespace codec
