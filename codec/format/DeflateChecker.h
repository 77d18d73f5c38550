// zlib's verdict on raw deflate data, reached without producing the data. It vouches for the
// result of a faster decoder that accepts more than zlib does (ISA-L takes Huffman codes that
// zlib refuses as incomplete): where it does not, zlib restores the data itself. Implemented
// in DeflateChecker.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace codec {

// A Huffman code as a lookup table: the next bits of the data (least significant first) give
// a symbol and the length of its code. What zlib refuses is refused when it is built.
class HuffmanTable {
 public:
  // Symbols a table gives for bit patterns that no code has: zlib's "invalid code".
  static constexpr std::uint16_t kNoSymbol = 0xFFFF;
  // What the code lengths stand for; zlib allows different exceptions to a complete code.
  enum class Kind { kCodeLengths, kLiterals, kDistances };

  // Makes the code of `lengths` (0 = no code). Returns false for lengths that zlib's inflate
  // refuses: an over-subscribed set, or an incomplete one unless it is a lone code of one bit
  // (literals, distances) or no code at all (code lengths, distances).
  bool Build(std::span<const std::uint8_t> lengths, Kind kind);

  struct Entry {
    std::uint16_t symbol;
    std::uint8_t length;  // bits the code takes
  };
  // The most bits the first level of a table looks at; a code of more links to a second level.
  // A table whose codes are all shorter has a first level of only as many bits as its longest
  // code: a code-length table then takes 128 entries rather than 1024, and most tables of a
  // short or damaged stream are that small.
  static constexpr unsigned kPrimaryBits = 10;
  // Find() and Walk() are for a table that Build() has made (it returned true).
  //
  // The table read by a walk that does not decode (DeflateChecker): what the code at the
  // start of `bits` (of the first level's bits) stands for, with its extra bits, in one
  // lookup. The bits a step takes are Skip() of it. For a table of Kind::kLiterals the step is
  // one of:
  //   - literals: IsLiterals(), as many whole literal codes as the first level's bits hold
  //     (LiteralCount() of them, at least one);
  //   - a length: IsLength(), the code and its extra bits, after LiteralsBefore() whole literal
  //     codes where the first level's bits hold them and the length's code too; the length is
  //     LengthBase() plus the LengthExtraBits() bits that follow the first LengthCodeBits();
  //   - the end of the block: IsEndOfBlock();
  //   - anything else (a code longer than the first level, or a symbol that means nothing):
  //     IsOther(), for Find() to read.
  // For a table of Kind::kDistances: a distance (not IsOther()), the code and its extra bits,
  // reaching back DistanceBase() plus the DistanceExtraBits() bits after DistanceCodeBits();
  // or IsOther(), as above.
  using Step = std::uint32_t;
  Step Walk(std::uint64_t bits) const { return walk_[bits & primaryMask_]; }
  static constexpr unsigned Skip(Step step) { return step & 0x3F; }
  static constexpr bool IsLiterals(Step step) { return step < kLengthStep; }
  static constexpr bool IsLength(Step step) { return (step & kKindMask) == kLengthStep; }
  static constexpr bool IsEndOfBlock(Step step) { return (step & kKindMask) == kEndStep; }
  static constexpr bool IsOther(Step step) { return (step & kKindMask) == kOtherStep; }
  static constexpr unsigned LiteralCount(Step step) { return (step >> 8) & 0xF; }
  static constexpr unsigned LengthCodeBits(Step step) { return (step >> 8) & 0xF; }
  static constexpr unsigned LiteralsBefore(Step step) { return (step >> 25) & 0xF; }
  static constexpr unsigned LengthExtraBits(Step step) { return (step >> 12) & 0x7; }
  static constexpr unsigned LengthBase(Step step) { return (step >> 16) & 0x1FF; }
  static constexpr unsigned DistanceCodeBits(Step step) { return (step >> 8) & 0xF; }
  static constexpr unsigned DistanceExtraBits(Step step) { return (step >> 12) & 0xF; }
  static constexpr unsigned DistanceBase(Step step) { return (step >> 16) & 0x7FFF; }

  // The entry for a code at the start of `bits`, which holds at least 15 of them.
  Entry Find(std::uint64_t bits) const {
    std::uint32_t entry = primary_[bits & primaryMask_];
    if (entry & kLink) {
      const std::uint32_t index = (bits >> kPrimaryBits) & ((1u << ((entry >> 16) & 0xFF)) - 1);
      entry = second_[(entry & 0xFFFF) + index];
    }
    return {static_cast<std::uint16_t>(entry & 0xFFFF), static_cast<std::uint8_t>(entry >> 16)};
  }

 private:
  static constexpr std::uint32_t kLink = 0x80000000u;
  // A step's kind, in its top two bits: none for literals, so that every literal step is below
  // kLengthStep. A distance step's base reaches into bit 30 but never bit 31, so that only
  // kOtherStep has both.
  static constexpr Step kKindMask = 0xC0000000u;
  static constexpr Step kLengthStep = 0x40000000u;
  static constexpr Step kEndStep = 0x80000000u;
  static constexpr Step kOtherStep = 0xC0000000u;
  // How many codes each length has, into `count` (kMaxCodeLength + 1 of them, cleared first).
  // Kept apart from Build()'s judging like the two below: it decides nothing, and tracing each
  // step of its loop over up to 286 lengths was most of Build()'s time in the fuzz build.
  static void CountLengths(std::span<const std::uint8_t> lengths, unsigned* count);
  // What Build() does once it has judged the lengths acceptable, kept apart from the judging:
  // these loops decide nothing about the data, so the fuzz build leaves them out of its
  // coverage, whose tracing made them most of a fuzzed input's time
  // (fuzz/coverage-ignore.txt). `count` holds how many codes each length has.
  void FillEntries(std::span<const std::uint8_t> lengths, const unsigned* count,
                   unsigned primaryBits, unsigned longest, std::optional<std::uint32_t> filler,
                   Kind kind);
  // The walk's step for a code of `length` bits, no longer than the first level's, for
  // `symbol`: one literal, a length, a distance, the end of the block, or another.
  static Step StepOf(unsigned symbol, unsigned length, Kind kind);
  // Makes each first-level step of one literal as many as its pattern holds, and the length
  // after them where it holds its code too; `shortest`: the shortest literal or length code.
  void JoinLiterals(unsigned primaryBits, unsigned shortest);
  // The first level's index bits: 2^bits entries of primary_ and walk_ are in use. Only
  // those are filled by Build(), so the arrays are left uninitialised until then.
  std::uint32_t primaryMask_ = 0;
  // An entry: the symbol in bits 0-15, the code's length in bits 16-23. A link to the second
  // level: kLink, the index of its first entry in bits 0-15, its index bits in bits 16-23.
  std::array<std::uint32_t, 1u << kPrimaryBits> primary_;
  std::vector<std::uint32_t> second_;
  std::array<Step, 1u << kPrimaryBits> walk_;
};

// The fixed codes of block type 1 as tables, with the two literal/length and two distance
// codes that exist only to complete them; built once, on first use, by whichever thread.
struct FixedHuffmanTables {
  HuffmanTable literals;
  HuffmanTable distances;
};
const FixedHuffmanTables& FixedTables();

// Follows raw deflate data (RFC 1951) block by block and symbol by symbol, checking what
// zlib's inflate checks, in the order it checks it: the block type, the stored lengths, the
// numbers of codes, every Huffman code (see HuffmanTable::Build), the repeats among the code
// lengths, the end-of-block code, symbols that have no meaning, and distances reaching back
// before the first byte. Of the output it keeps only the count.
//
// The verdict is the one zlib's inflate reaches on the same bytes (raw data, 32 KiB window):
// the same end of the data, a refusal where zlib finds a data error, and more bytes wanted
// where zlib runs out of them. The bytes may arrive in pieces cut anywhere.
class DeflateChecker {
 public:
  // `before`: bytes that stand before the data, which its distances may reach back into (a
  // preset dictionary's; at least 32 KiB lets any distance pass); 0 for plain data.
  explicit DeflateChecker(std::uint64_t before = 0) : produced_(before) {}

  enum class Verdict {
    kMore,     // every byte given is followed; the data goes on
    kEnd,      // the data's end is reached, with UnusedBytes() of the bytes given after it
    kRefused,  // zlib finds an error in the bytes given
  };
  // For a piece of a stream followed before the pieces ahead of it, which starts at a block's
  // first bit: what came before it is not known, so a distance reaching before the piece's
  // own first byte is not refused but noted (ReachesBefore()). The verdict is zlib's only
  // where at least that much came before, which a piece that reaches nothing before needs no
  // proof of.
  struct HistoryUnknown {};
  explicit DeflateChecker(HistoryUnknown) : historyUnknown_(true) {}

  // Follows the next bytes of the data. Not to be called again after kEnd or kRefused. The
  // bytes are read where they lie, during the call only: what it leaves unfollowed (a symbol
  // or a block header they cut short) is copied, to be joined with the next ones.
  Verdict Follow(std::span<const std::uint8_t> bytes);
  std::size_t UnusedBytes() const { return unused_; }
  // After Follow() gave kMore: whether the bytes given end exactly where a block does, so that
  // the next block's header starts at the first bit of the next byte (a full or sync flush
  // ends so). Not after the final block, which gives kEnd.
  bool AtBlockStart() const { return part_ == Part::kBlockHeader && bytes_.empty(); }
  // With HistoryUnknown: whether a distance reached before the first byte given.
  bool ReachesBefore() const { return reachesBefore_; }

 private:
  enum class Part { kBlockHeader, kStored, kCoded, kEnd };
  // Each returns false when it needs bytes not yet given, having gone back to the start of
  // the header or symbol it was reading, or when it finds what zlib refuses (Refuse());
  // every other outcome moves `part_` on.
  bool ReadBlockHeader();
  bool ReadCodes();
  bool SkipStored();
  bool FollowSymbols();
  bool FollowOneSymbol();
  void EndBlock();
  // Marks the data refused, which Follow() gives as its verdict, and returns false to stop the
  // reading. A flag rather than an exception: a throw costs microseconds (under
  // AddressSanitizer, as much as checking a short stream), and the fuzzed decoder refuses
  // damaged data for most of its inputs.
  bool Refuse() {
    refused_ = true;
    return false;
  }
  // A distance reaching `reach` bytes back where `produced` came before: whether zlib takes it,
  // or, with the history unknown, whether to go on having noted the reach.
  bool Reaches(std::uint64_t reach, std::uint64_t produced) {
    if (reach <= produced) return true;
    reachesBefore_ = true;
    return historyUnknown_;
  }

  // Follows the bytes in view as far as they go.
  void FollowInView();
  // The verdict once the data has ended or been refused; `unseen` bytes given to Follow() were
  // not yet in view.
  Verdict Conclude(std::size_t unseen);
  bool Concluded() const { return refused_ || part_ == Part::kEnd; }

  bool Has(std::uint64_t bits) const { return position_ + bits <= size_ * 8; }
  // The next bits from `position_` on, at least 57 of them, zeros past the end of the bytes.
  std::uint64_t Peek() const;

  // What a call left unfollowed (a symbol or a header that the bytes given cut short), from
  // the byte where it starts.
  std::vector<std::uint8_t> bytes_;
  // The bytes being followed: bytes_, or those given to Follow() where they lie.
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::uint64_t position_ = 0;  // in bits, into data_
  Part part_ = Part::kBlockHeader;
  bool refused_ = false;
  bool lastBlock_ = false;
  std::uint32_t storedLeft_ = 0;
  // Bytes the data stands for so far: a distance may reach back at most this far. Counted
  // exactly up to 32 KiB, no distance's reach, and only at least as far beyond.
  std::uint64_t produced_ = 0;
  bool historyUnknown_ = false;
  bool reachesBefore_ = false;
  const HuffmanTable* literals_ = nullptr;
  const HuffmanTable* distances_ = nullptr;
  HuffmanTable codeLengths_;  // of the current block's header
  HuffmanTable dynamicLiterals_;
  HuffmanTable dynamicDistances_;
  std::size_t unused_ = 0;
};

}  // namespace codec
