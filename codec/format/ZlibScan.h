// Zlib streams (RFC 1950) inside other bytes: what one offset holds, and every stream of a
// stretch of a file, found the way a person would look for them with zlib at every offset,
// only fast. Implemented in ZlibScan.cpp; the split of a large file over every core is
// pipelines/ParallelScan.h's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/Stream.h"
#include "codec/engines/ZlibCoder.h"
#include "codec/format/DeflateChecker.h"
#include "codec/format/StreamFacts.h"

namespace codec {

// Whether the two bytes `method`, `flags` pass the check zlib's inflate makes of a zlib
// header before anything else: deflate (8), a window of at most 32 KiB, and the two bytes,
// read as one number most significant first, a multiple of 31. Says nothing of FDICT.
constexpr bool IsZlibHeader(std::uint8_t method, std::uint8_t flags) {
  return (method & 0x0F) == 8 && (method >> 4) <= 7 && ((method << 8) | flags) % 31 == 0;
}

// What a zlib stream at an offset of some bytes is: StreamFacts' zlib facts, as a scan finds
// them without reading the bytes in order.
struct ZlibStreamFacts {
  std::int64_t offset = 0;                  // of its first header byte
  std::array<std::uint8_t, 2> header{};     // CMF and FLG
  std::optional<std::uint32_t> dictionary;  // the preset dictionary's id, when FDICT is set
  // The stream's bytes, header and Adler-32 included; for a broken stream, up to the damage
  // (for a wrong Adler-32, the whole); for one that needs a dictionary, which is not decoded,
  // to the end its deflate data has.
  std::int64_t compressed = 0;
  std::int64_t restored = 0;             // bytes it restores to (before the damage)
  std::optional<std::uint32_t> adler32;  // the one stored after the data, where there is one
  bool adlerOk = false;                  // it matches the restored bytes'
  // Where it breaks, or is cut, or has a wrong Adler-32 (StreamDamage's `at` as there).
  std::optional<StreamDamage> damage;

  // Whether it restores whole: no damage, and no dictionary it would need.
  bool Whole() const { return !damage && !dictionary; }
  std::int64_t End() const { return offset + compressed; }
  // The window the header names, in bits (8-15).
  int WindowBits() const { return (header[0] >> 4) + 8; }
  // What FLEVEL claims.
  LevelHint Hint() const { return static_cast<LevelHint>(header[1] >> 6); }
};

// The same facts as ExamineStream() gives of the stream at `facts.offset` of an input of `size`
// bytes, offsets of the input as a whole: the end, its length and what trails it where the data
// was decoded to its end (a wrong Adler-32 too), the damage otherwise; a stream that needs a
// dictionary has neither, as it is not decoded.
StreamFacts AsStreamFacts(const ZlibStreamFacts& facts, std::int64_t size);

// Judges candidates one offset at a time, keeping its decoder and buffers from one to the
// next. One per thread.
class ZlibStreamJudge {
 public:
  // The bytes a caller hands Judge() from the candidate's offset on, unless the input ends
  // first: enough for any zlib header and first block header.
  static constexpr std::size_t kLookahead = 4096;

  // Judges offsets of `input`, which must outlive it. Raises EOutOfMemory when zlib cannot
  // be set up.
  explicit ZlibStreamJudge(const PositionalInput& input);

  // What the bytes at `offset` are, `ahead` being input's bytes from `offset` on (at least
  // kLookahead of them, or all that are left): a stream that restores whole with a good
  // Adler-32, or, with `keepBroken`, a broken one that bears the marks of a real stream (its
  // first block's Huffman codes valid, or a kibibyte and more of data taken before the break;
  // for a stream that needs a preset dictionary, its data followed to its end), or none.
  // Most offsets are refused from their header and first block header alone, without
  // decoding. Raises what the input raises, EOutOfMemory.
  std::optional<ZlibStreamFacts> Judge(std::int64_t offset, std::span<const std::uint8_t> ahead,
                                       bool keepBroken);

  // What the stream at `offset` is, whatever it bears: the facts of a whole stream, or of a
  // broken one with its damage; none where no zlib header is. For a command given the offset.
  std::optional<ZlibStreamFacts> JudgeAt(std::int64_t offset);

  // The buffer ScanZlibStreams() reads the offsets to judge into: kept with the judge, since
  // fresh megabytes for every stretch scanned would cost more in page faults than the scan.
  std::vector<std::uint8_t>& ScanBuffer() { return scanBuffer_; }

 private:
  enum class FirstBlock { kRefused, kStored, kFixed, kDynamic };
  // The first block header of the deflate data at the start of `data` (zeros past its end),
  // as zlib's inflate would judge it; the codes of a dynamic block are built and checked.
  FirstBlock JudgeFirstBlock(std::span<const std::uint8_t> data);
  // Decodes the stream whose deflate data starts at `dataOffset` into `facts`. With
  // `locate`, a break is found to the byte.
  void Decode(ZlibStreamFacts& facts, std::int64_t dataOffset, std::span<const std::uint8_t> ahead,
              bool locate);
  // Follows the deflate data of a stream that needs a dictionary to its end, if it has one.
  void FollowWithoutDictionary(ZlibStreamFacts& facts, std::int64_t dataOffset);

  const PositionalInput& input_;
  InflateCoder inflater_;
  std::vector<std::uint8_t> inputBuffer_;
  std::vector<std::uint8_t> outputBuffer_;
  std::vector<std::uint8_t> scanBuffer_;
  HuffmanTable codeLengths_;
  HuffmanTable literals_;
  HuffmanTable distances_;
};

// Scans `input` for streams at the offsets from `from` to `to` (exclusive), in order: each
// stream ZlibStreamJudge::Judge() finds goes to `found`, and after a whole one the scan goes
// on at its end (the bytes inside a stream are its own); after a broken one, at the next
// offset. Returns where the scan stopped: `to`, or the end of a whole stream that reaches past
// it. `keepGoing`, asked now and then with the offset reached, stops the scan when false.
// Raises what the input raises, EOutOfMemory.
std::int64_t ScanZlibStreams(const PositionalInput& input, std::int64_t from, std::int64_t to,
                             bool keepBroken, ZlibStreamJudge& judge,
                             const std::function<void(ZlibStreamFacts&&)>& found,
                             const std::function<bool(std::int64_t)>& keepGoing = nullptr);

}  // namespace codec
