#include "codec/format/DeflateChecker.h"

#include <algorithm>
#include <bitset>
#include <optional>

#include "codec/format/DeflateFormat.h"

namespace codec {
namespace {

using namespace deflate_format;

// The bits a whole symbol may take: a literal/length code and a distance code with their
// extra bits, 15 + 5 + 15 + 13.
constexpr unsigned kLongestSymbol = 48;
// The fewest bits FollowSymbols() holds after a refill: every step fits.
constexpr unsigned kRefilledBits = 56;
static_assert(kLongestSymbol <= kRefilledBits);
// The farthest a distance reaches back.
constexpr std::uint64_t kLongestDistance = 32768;

}  // namespace

bool HuffmanTable::Build(std::span<const std::uint8_t> lengths, Kind kind) {
  unsigned count[kMaxCodeLength + 1];
  CountLengths(lengths, count);
  unsigned longest = kMaxCodeLength;
  while (longest > 0 && count[longest] == 0) --longest;

  int left = 1;  // of the code's room, in codes of the longest length: none for a full code
  if (longest > 0) {
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
      left = (left << 1) - static_cast<int>(count[length]);
      if (left < 0) return false;
    }
    if (left > 0 && (kind == Kind::kCodeLengths || longest != 1)) return false;
  }
  // Where no code is given, zlib makes a table whose every entry is one bit long: an invalid
  // code for literals and distances, and, by the way its header decoding reads that table,
  // the code length 0 for code lengths.
  const std::uint32_t filler =
      (1u << 16) | (kind == Kind::kCodeLengths && longest == 0 ? 0u : kNoSymbol);
  // Like zlib's own tables, the first level looks at no more bits than the longest code has.
  const unsigned primaryBits = std::clamp(longest, 1u, kPrimaryBits);
  FillEntries(lengths, count, primaryBits, longest, left == 0 ? std::nullopt : std::optional(filler),
              kind);
  return longest > 0 || kind != Kind::kLiterals;
}

void HuffmanTable::CountLengths(std::span<const std::uint8_t> lengths, unsigned* count) {
  std::fill_n(count, kMaxCodeLength + 1, 0u);
  for (const std::uint8_t length : lengths) ++count[length];
}

HuffmanTable::Step HuffmanTable::StepOf(unsigned symbol, unsigned length, Kind kind) {
  if (kind == Kind::kDistances) {
    if (symbol >= kDistanceSymbols) return kOtherStep;
    const unsigned extra = kDistanceExtra[symbol];
    return (std::uint32_t{kDistanceBase[symbol]} << 16) | (extra << 12) | (length << 8) |
           (length + extra);
  }
  if (symbol < kEndOfBlock) return (1u << 8) | length;
  if (symbol == kEndOfBlock) return kEndStep | length;
  if (symbol >= kLiteralSymbols) return kOtherStep;
  const unsigned index = symbol - 257u;
  const unsigned extra = kLengthExtra[index];
  return kLengthStep | (std::uint32_t{kLengthBase[index]} << 16) | (extra << 12) | (length << 8) |
         (length + extra);
}

void HuffmanTable::FillEntries(std::span<const std::uint8_t> lengths, const unsigned* count,
                               unsigned primaryBits, unsigned longest,
                               std::optional<std::uint32_t> filler, Kind kind) {
  const std::uint32_t primarySize = 1u << primaryBits;
  primaryMask_ = primarySize - 1;
  // Only the checker walks, over literal/length and distance codes.
  const bool walked = kind != Kind::kCodeLengths;
  // A full code's entries and links cover the whole first level.
  if (filler) {
    std::fill_n(primary_.begin(), primarySize, *filler);
    if (walked) std::fill_n(walk_.begin(), primarySize, kOtherStep);
  }
  second_.clear();
  if (longest == 0) return;

  std::uint32_t next[kMaxCodeLength + 2] = {};
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    next[length + 1] = (next[length] + count[length]) << 1;
  }
  const unsigned secondBits = longest - primaryBits;
  std::bitset<1u << kPrimaryBits> linked;
  unsigned shortest = kMaxCodeLength + 1;  // of the literal and length codes
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const unsigned length = lengths[symbol];
    if (length == 0) continue;
    const std::uint32_t code = Reversed(next[length]++, length);
    const std::uint32_t entry = (length << 16) | static_cast<std::uint32_t>(symbol);
    if (length <= primaryBits) {
      if (walked) {
        const Step step = StepOf(static_cast<unsigned>(symbol), length, kind);
        for (std::uint32_t i = code; i < primarySize; i += 1u << length) {
          primary_[i] = entry;
          walk_[i] = step;
        }
        if (kind == Kind::kLiterals && symbol != kEndOfBlock) {
          shortest = std::min(shortest, length);
        }
      } else {
        for (std::uint32_t i = code; i < primarySize; i += 1u << length) primary_[i] = entry;
      }
      continue;
    }
    // Whether the link is this table's, not one left by the table before it, where the first
    // level was not filled.
    std::uint32_t& link = primary_[code & primaryMask_];
    if (!linked[code & primaryMask_]) {
      linked[code & primaryMask_] = true;
      link = kLink | (secondBits << 16) | static_cast<std::uint32_t>(second_.size());
      second_.resize(second_.size() + (std::size_t{1} << secondBits), filler.value_or(0));
      if (walked) walk_[code & primaryMask_] = kOtherStep;
    }
    const std::uint32_t base = link & 0xFFFF;
    for (std::uint32_t i = code >> kPrimaryBits; i < (1u << secondBits);
         i += 1u << (length - kPrimaryBits)) {
      second_[base + i] = entry;
    }
  }
  if (2 * shortest <= primaryBits) JoinLiterals(primaryBits, shortest);
}

void HuffmanTable::JoinLiterals(unsigned primaryBits, unsigned shortest) {
  for (std::uint32_t bits = 0; bits <= primaryMask_; ++bits) {
    const Step step = walk_[bits];
    if (!IsLiterals(step) || Skip(step) + shortest > primaryBits) continue;
    // The rest of the pattern, with zeros for the bits beyond it: a code found there is whole
    // only if it ends within the pattern.
    unsigned used = Skip(step), literals = 1;
    std::uint32_t entry = primary_[bits >> used];
    for (; (entry & kLink) == 0 && (entry & 0xFFFF) < kEndOfBlock &&
           used + (entry >> 16) <= primaryBits;
         entry = primary_[bits >> used]) {
      used += entry >> 16;
      ++literals;
    }
    const unsigned symbol = entry & 0xFFFF, length = entry >> 16;
    if ((entry & kLink) == 0 && symbol > kEndOfBlock && symbol < kLiteralSymbols &&
        used + length <= primaryBits) {
      const Step lengthStep = StepOf(symbol, used + length, Kind::kLiterals);
      walk_[bits] = lengthStep | (literals << 25);
    } else {
      walk_[bits] = (literals << 8) | used;
    }
  }
}

std::uint64_t DeflateChecker::Peek() const {
  return LoadBits({data_, size_}, static_cast<std::size_t>(position_ >> 3)) >> (position_ & 7);
}

DeflateChecker::Verdict DeflateChecker::Follow(std::span<const std::uint8_t> bytes) {
  // The bytes a call left unfollowed are joined with the first of these, a growing number at a
  // time, until the walk has left them behind; from there on it reads `bytes` where they lie.
  // A copy of each piece given, as the checker once made, cost a tenth of its time.
  std::size_t next = 0;  // of `bytes`, the first not yet in view
  while (!bytes_.empty()) {
    if (next == bytes.size()) return Verdict::kMore;
    const std::size_t kept = bytes_.size();
    const std::size_t joined = std::min(bytes.size() - next, std::max<std::size_t>(kept, 64));
    bytes_.insert(bytes_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(next),
                  bytes.begin() + static_cast<std::ptrdiff_t>(next + joined));
    next += joined;
    data_ = bytes_.data();
    size_ = bytes_.size();
    FollowInView();
    if (Concluded()) return Conclude(bytes.size() - next);
    const auto at = static_cast<std::size_t>(position_ >> 3);
    position_ &= 7;
    if (at >= kept) {
      next -= joined - (at - kept);
      bytes_.clear();
      break;
    }
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  data_ = bytes.data() + next;
  size_ = bytes.size() - next;
  FollowInView();
  if (Concluded()) return Conclude(0);
  bytes_.assign(data_ + (position_ >> 3), data_ + size_);
  position_ &= 7;
  return Verdict::kMore;
}

void DeflateChecker::FollowInView() {
  for (bool going = true; going;) {
    switch (part_) {
      case Part::kBlockHeader:
        going = ReadBlockHeader();
        break;
      case Part::kStored:
        going = SkipStored();
        break;
      case Part::kCoded:
        going = FollowSymbols();
        break;
      case Part::kEnd:
        going = false;
        break;
    }
  }
}

DeflateChecker::Verdict DeflateChecker::Conclude(std::size_t unseen) {
  if (refused_) return Verdict::kRefused;
  // The rest of the last byte read is padding; the data's end is after it.
  unused_ = size_ - static_cast<std::size_t>((position_ + 7) >> 3) + unseen;
  return Verdict::kEnd;
}

void DeflateChecker::EndBlock() {
  part_ = lastBlock_ ? Part::kEnd : Part::kBlockHeader;
}

bool DeflateChecker::ReadBlockHeader() {
  const std::uint64_t start = position_;
  if (!Has(3)) return false;
  const std::uint64_t bits = Peek();
  lastBlock_ = (bits & 1) != 0;
  position_ += 3;
  switch ((bits >> 1) & 3) {
    case 0: {
      position_ = (position_ + 7) & ~std::uint64_t{7};
      if (!Has(32)) break;
      const std::uint64_t lengths = Peek();
      if (Low(lengths, 16) != (Low(lengths >> 16, 16) ^ 0xFFFF)) return Refuse();
      position_ += 32;
      storedLeft_ = static_cast<std::uint32_t>(Low(lengths, 16));
      produced_ += storedLeft_;
      part_ = Part::kStored;
      return true;
    }
    case 1:
      literals_ = &FixedTables().literals;
      distances_ = &FixedTables().distances;
      part_ = Part::kCoded;
      return true;
    case 2:
      if (ReadCodes()) return true;
      break;
    default:
      return Refuse();
  }
  position_ = start;
  return false;
}

bool DeflateChecker::ReadCodes() {
  if (!Has(14)) return false;
  const std::uint64_t counts = Peek();
  const unsigned literalCount = 257 + static_cast<unsigned>(Low(counts, 5));
  const unsigned distanceCount = 1 + static_cast<unsigned>(Low(counts >> 5, 5));
  const unsigned codeLengthCount = 4 + static_cast<unsigned>(Low(counts >> 10, 4));
  position_ += 14;
  if (literalCount > kLiteralSymbols || distanceCount > kDistanceSymbols) return Refuse();

  std::uint8_t codeLengthLengths[19] = {};
  for (unsigned i = 0; i < codeLengthCount; ++i) {
    if (!Has(3)) return false;
    codeLengthLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(Low(Peek(), 3));
    position_ += 3;
  }
  if (!codeLengths_.Build(codeLengthLengths, HuffmanTable::Kind::kCodeLengths)) return Refuse();

  // zlib reads each code with the extra bits of a repeat before it judges the repeat.
  std::uint8_t lengths[kLiteralSymbols + kDistanceSymbols];
  const unsigned total = literalCount + distanceCount;
  for (unsigned have = 0; have < total;) {
    const std::uint64_t bits = Peek();
    const HuffmanTable::Entry code = codeLengths_.Find(bits);
    if (!Has(code.length)) return false;
    if (code.symbol < 16) {
      lengths[have++] = static_cast<std::uint8_t>(code.symbol);
      position_ += code.length;
      continue;
    }
    const LengthRun run = RunOf(code.symbol);
    if (!Has(code.length + run.extraBits)) return false;
    position_ += code.length + run.extraBits;
    const unsigned repeat =
        run.shortest + static_cast<unsigned>(Low(bits >> code.length, run.extraBits));
    std::uint8_t length = 0;
    if (run.repeatsPrevious) {
      if (have == 0) return Refuse();
      length = lengths[have - 1];
    }
    if (have + repeat > total) return Refuse();
    std::fill(lengths + have, lengths + have + repeat, length);
    have += repeat;
  }
  if (lengths[kEndOfBlock] == 0) return Refuse();
  if (!dynamicLiterals_.Build({lengths, literalCount}, HuffmanTable::Kind::kLiterals) ||
      !dynamicDistances_.Build({lengths + literalCount, distanceCount},
                               HuffmanTable::Kind::kDistances)) {
    return Refuse();
  }
  literals_ = &dynamicLiterals_;
  distances_ = &dynamicDistances_;
  part_ = Part::kCoded;
  return true;
}

bool DeflateChecker::SkipStored() {
  const std::size_t available = size_ - static_cast<std::size_t>(position_ >> 3);
  const std::uint32_t skipped =
      static_cast<std::uint32_t>(std::min<std::size_t>(storedLeft_, available));
  position_ += std::uint64_t{skipped} * 8;
  storedLeft_ -= skipped;
  if (storedLeft_ > 0) return false;
  EndBlock();
  return true;
}

bool DeflateChecker::FollowSymbols() {
  using Table = HuffmanTable;
  const Table& literals = *literals_;
  const Table& distances = *distances_;
  // Away from the end of the bytes, the bits are kept 56 to 63 at a time, refilled from the
  // eight bytes ahead before each step, which takes at most 48 of them (a length code and a
  // distance code with their extra bits): one step is literals, or a length with its distance,
  // in one look each, where the code fits in a table's first level. Only the last few bytes
  // need the careful reading of FollowOneSymbol(). Locals, not members: the compiler must
  // assume that any store may change a member and would reload them for every symbol.
  const std::uint8_t* in = data_ + (position_ >> 3);
  const std::uint8_t* const end = data_ + size_;
  std::uint64_t bits = 0;
  unsigned left = 0;  // of `bits`, the ones not yet followed; those above them are the next
  std::uint64_t produced = produced_;
  bool blockEnded = false;
  // As many whole bytes as fit above the `left` bits are counted in; `left | 56` is `left`
  // plus their bits.
  const auto refill = [&] {
    bits |= LoadBits(in) << left;
    in += (63 - left) >> 3;
    left |= kRefilledBits;
  };
  const auto skip = [&](unsigned count) {
    bits >>= count;
    left -= count;
  };
  if (end - in >= 8) {
    refill();
    skip(static_cast<unsigned>(position_ & 7));
    // Each step is looked up before the refill that follows the one before it: a step takes
    // at most 48 bits, so the 16 above them, read with the last refill, are the data's next
    // ones even where `left` has not yet counted them.
    Table::Step step = literals.Walk(bits);
    for (;;) {
      if (end - in < 8) break;
      refill();
      if (Table::IsLiterals(step)) {
        produced += Table::LiteralCount(step);
        skip(Table::Skip(step));
        step = literals.Walk(bits);
        continue;
      }
      unsigned length;
      if (Table::IsLength(step)) {
        produced += Table::LiteralsBefore(step);
        length = Table::LengthBase(step) +
                 static_cast<unsigned>(
                     Low(bits >> Table::LengthCodeBits(step), Table::LengthExtraBits(step)));
        skip(Table::Skip(step));
      } else if (Table::IsEndOfBlock(step)) {
        skip(Table::Skip(step));
        blockEnded = true;
        break;
      } else {
        // A code longer than the first level, or one that means nothing.
        const Table::Entry code = literals.Find(bits);
        if (code.symbol < kEndOfBlock) {
          skip(code.length);
          ++produced;
          step = literals.Walk(bits);
          continue;
        }
        if (code.symbol == kEndOfBlock) {
          skip(code.length);
          blockEnded = true;
          break;
        }
        if (code.symbol >= kLiteralSymbols) return Refuse();
        const unsigned index = code.symbol - 257u;
        length = kLengthBase[index] +
                 static_cast<unsigned>(Low(bits >> code.length, kLengthExtra[index]));
        skip(code.length + kLengthExtra[index]);
      }
      const Table::Step distance = distances.Walk(bits);
      std::uint64_t reach;
      unsigned distanceBits;
      if (!Table::IsOther(distance)) {
        reach = Table::DistanceBase(distance) +
                Low(bits >> Table::DistanceCodeBits(distance), Table::DistanceExtraBits(distance));
        distanceBits = Table::Skip(distance);
      } else {
        const Table::Entry code = distances.Find(bits);
        if (code.symbol >= kDistanceSymbols) return Refuse();
        reach = kDistanceBase[code.symbol] + Low(bits >> code.length, kDistanceExtra[code.symbol]);
        distanceBits = code.length + kDistanceExtra[code.symbol];
      }
      // No distance reaches past 32 KiB: once that much is produced, the values of lengths and
      // distances decide nothing more, and most of the data is followed without them.
      if (produced < kLongestDistance) {
        if (!Reaches(reach, produced)) return Refuse();
        produced += length;
      }
      skip(distanceBits);
      step = literals.Walk(bits);
    }
    position_ = static_cast<std::uint64_t>(in - data_) * 8 - left;
  }
  produced_ = produced;
  if (blockEnded) {
    EndBlock();
    return true;
  }
  for (;;) {
    if (!FollowOneSymbol()) return false;
    if (part_ != Part::kCoded) return true;
  }
}

// One symbol, reading each part only once its bits are there, in zlib's order, so that the
// bytes ending anywhere in it give zlib's verdict.
bool DeflateChecker::FollowOneSymbol() {
  const std::uint64_t bits = Peek();
  const HuffmanTable::Entry literal = literals_->Find(bits);
  if (!Has(literal.length)) return false;
  if (literal.symbol < kEndOfBlock) {
    position_ += literal.length;
    ++produced_;
    return true;
  }
  if (literal.symbol == kEndOfBlock) {
    position_ += literal.length;
    EndBlock();
    return true;
  }
  if (literal.symbol >= kLiteralSymbols) return Refuse();
  const unsigned index = literal.symbol - 257u;
  unsigned used = literal.length + kLengthExtra[index];
  if (!Has(used)) return false;
  const unsigned length =
      kLengthBase[index] + static_cast<unsigned>(Low(bits >> literal.length, kLengthExtra[index]));
  const HuffmanTable::Entry distance = distances_->Find(bits >> used);
  if (!Has(used + distance.length)) return false;
  if (distance.symbol >= kDistanceSymbols) return Refuse();
  used += distance.length;
  if (!Has(used + kDistanceExtra[distance.symbol])) return false;
  const std::uint64_t reach =
      kDistanceBase[distance.symbol] + Low(bits >> used, kDistanceExtra[distance.symbol]);
  used += kDistanceExtra[distance.symbol];
  if (!Reaches(reach, produced_)) return Refuse();
  produced_ += length;
  position_ += used;
  return true;
}

const FixedHuffmanTables& FixedTables() {
  static const FixedHuffmanTables tables = [] {
    const deflate_format::FixedCodeLengths lengths = deflate_format::FixedLengths();
    FixedHuffmanTables built;
    built.literals.Build(lengths.literals, HuffmanTable::Kind::kLiterals);
    built.distances.Build(lengths.distances, HuffmanTable::Kind::kDistances);
    return built;
  }();
  return tables;
}

}  // namespace codec
