// Skipping deflate data rather than decoding it. Joining a piece takes one pass over its data
// (LibdeflatePiece.cpp), and zlib's inflate, used for that at first, cost a quarter of what
// libdeflate spent compressing: it writes every byte and copies every match. Here a symbol is
// one table lookup that tells how many bits the code and its extra bits take together, so a
// literal costs a lookup and a match two; nothing is written. On the bench corpus: 0.10 s of
// CPU where zlib took 0.18 s.
#include "codec/format/DeflateEnds.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "codec/Errors.h"
#include "codec/format/DeflateFormat.h"

namespace codec {
namespace {

using namespace deflate_format;

[[noreturn]] void NotDeflateData() {
  throw EZCompressionError(ZlibFailure(Z_DATA_ERROR));
}

// A table entry: the bits to skip (the code and its extra bits) in bits 0-7, what the symbol
// is in bits 8-10, the symbol itself in bits 16-31. A link to a second-level table instead
// holds that table's index bits in bits 0-7 and its first entry's index in bits 16-31.
// SkipSymbols() tests the kinds bit by bit: bit 8 for a length, bit 9 for the rare ones.
enum Kind : std::uint32_t {
  kLiteral = 0 << 8,  // also any symbol of the code lengths' code, and a distance
  kLength = 1 << 8,
  kEnd = 2 << 8,      // the end of the block
  kInvalid = 3 << 8,  // no code has these bits, or the symbol means nothing
  kLink = 4 << 8,
};
constexpr std::uint32_t kKindMask = 7 << 8;

// Which kind a symbol of `alphabet` is, and the extra bits that follow its code.
enum class Alphabet { kCodeLengths, kLiterals, kDistances };
std::uint32_t SymbolEntry(Alphabet alphabet, unsigned symbol, unsigned length) {
  switch (alphabet) {
    case Alphabet::kCodeLengths:
      return length | kLiteral | (symbol << 16);
    case Alphabet::kLiterals:
      if (symbol < kEndOfBlock) return length | kLiteral | (symbol << 16);
      if (symbol == kEndOfBlock) return length | kEnd;
      if (symbol < kLiteralSymbols) return (length + kLengthExtra[symbol - 257]) | kLength;
      return kInvalid;
    case Alphabet::kDistances:
      break;
  }
  return symbol < kDistanceSymbols ? (length + kDistanceExtra[symbol]) | kLiteral : kInvalid;
}

class SkipTable {
 public:
  explicit SkipTable(unsigned primaryBits) : primaryBits_(primaryBits) {}

  // The canonical Huffman code of `lengths` (0: no code). False when it is over-subscribed;
  // an incomplete code is taken, its missing codes found kInvalid.
  bool Build(std::span<const std::uint8_t> lengths, Alphabet alphabet) {
    unsigned count[kMaxCodeLength + 1] = {};
    for (const std::uint8_t length : lengths) ++count[length];
    count[0] = 0;
    int left = 1;
    unsigned longest = 0;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
      left = 2 * left - static_cast<int>(count[length]);
      if (left < 0) return false;
      if (count[length] > 0) longest = length;
    }
    FillEntries(lengths, alphabet, count, longest);
    return true;
  }

  // The entry for the code at the start of `bits`, which hold at least 15 bits.
  std::uint32_t Find(std::uint64_t bits) const {
    const std::uint32_t entry = entries_[bits & ((1u << primaryBits_) - 1)];
    if ((entry & kKindMask) != kLink) return entry;
    return entries_[(entry >> 16) + ((bits >> primaryBits_) & ((1u << (entry & 0xFF)) - 1))];
  }

 private:
  // Fills the table from lengths Build() has judged. Kept apart from the judging so that the
  // fuzz build can leave these loops, which decide nothing about the data, out of its coverage
  // tracing (fuzz/coverage-ignore.txt): traced, they took a third of a fuzzed input's time.
  [[gnu::noinline]] void FillEntries(std::span<const std::uint8_t> lengths, Alphabet alphabet,
                                     const unsigned* count, unsigned longest) {
    unsigned next[kMaxCodeLength + 1] = {};
    for (unsigned length = 1, code = 0; length <= kMaxCodeLength; ++length) {
      code = (code + count[length - 1]) << 1;
      next[length] = code;
    }
    const unsigned secondBits = longest > primaryBits_ ? longest - primaryBits_ : 0;
    entries_.assign(std::size_t{1} << primaryBits_, kInvalid);
    for (unsigned symbol = 0; symbol < lengths.size(); ++symbol) {
      const unsigned length = lengths[symbol];
      if (length == 0) continue;
      // Deflate sends codes from their first bit on, which the reader sees least significant
      // first.
      const std::uint32_t code = Reversed(next[length]++, length);
      const std::uint32_t entry = SymbolEntry(alphabet, symbol, length);
      if (length <= primaryBits_) {
        for (std::uint32_t at = code; at < (1u << primaryBits_); at += 1u << length) {
          entries_[at] = entry;
        }
        continue;
      }
      const std::uint32_t prefix = code & ((1u << primaryBits_) - 1);
      if ((entries_[prefix] & kKindMask) != kLink) {
        entries_[prefix] = kLink | secondBits | static_cast<std::uint32_t>(entries_.size() << 16);
        entries_.resize(entries_.size() + (std::size_t{1} << secondBits), kInvalid);
      }
      const std::size_t first = entries_[prefix] >> 16;
      for (std::uint32_t at = code >> primaryBits_; at < (1u << secondBits);
           at += 1u << (length - primaryBits_)) {
        entries_[first + at] = entry;
      }
    }
  }

  const unsigned primaryBits_;
  std::vector<std::uint32_t> entries_;
};

// First-level bits: nearly every code fits, and a table stays within the first-level cache.
constexpr unsigned kLiteralBits = 11;
constexpr unsigned kDistanceBits = 10;

struct FixedTables {
  SkipTable literals{kLiteralBits};
  SkipTable distances{kDistanceBits};
  FixedTables() {
    const FixedCodeLengths lengths = FixedLengths();
    literals.Build(lengths.literals, Alphabet::kLiterals);
    distances.Build(lengths.distances, Alphabet::kDistances);
  }
};

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}

  // The next bits from `position` on, at least 57 of them; zeros past the data's end, where
  // no code may start: only zeros follow, which may look like codes for ever.
  std::uint64_t PeekAt(std::uint64_t position) const {
    if (position >= 8 * std::uint64_t{data_.size()}) NotDeflateData();
    return LoadBits(data_, static_cast<std::size_t>(position / 8)) >> (position % 8);
  }
  std::uint64_t Peek() const { return PeekAt(position_); }
  std::uint32_t Take(unsigned count) {
    const auto bits = static_cast<std::uint32_t>(Peek() & ((std::uint64_t{1} << count) - 1));
    Skip(count);
    return bits;
  }
  void Skip(std::uint64_t count) { SetPosition(position_ + count); }
  void SetPosition(std::uint64_t position) {
    if (position > 8 * std::uint64_t{data_.size()}) NotDeflateData();
    position_ = position;
  }
  void ToByte() { SetPosition((position_ + 7) / 8 * 8); }
  std::uint64_t Position() const { return position_; }
  std::span<const std::uint8_t> Data() const { return data_; }

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t position_ = 0;
};

void SkipSymbols(BitReader& reader, const SkipTable& literals, const SkipTable& distances) {
  // The bits wait in a 64-bit buffer refilled a few bytes at a time, so that from one symbol
  // to the next there is only a table lookup and a shift.
  const std::span<const std::uint8_t> data = reader.Data();
  std::size_t next = reader.Position() / 8;  // the first byte not yet in the buffer
  std::uint64_t buffer = 0;
  unsigned count = 0;  // how many of the buffer's bits, from its lowest one on, are the data's
  const auto refill = [&] {
    // Past the data's end only zeros come, which may look like codes for ever.
    if (next > data.size() + 8) NotDeflateData();
    // Eight bytes read where fewer may fit: the bits above `count` are the data's own, and
    // the next refill writes the same ones over them.
    buffer |= LoadBits(data, next) << count;
    const unsigned bytes = (63 - count) / 8;
    next += bytes;
    count += 8 * bytes;
  };
  refill();
  buffer >>= reader.Position() % 8;
  count -= reader.Position() % 8;
  for (;;) {
    // 48 bits hold the longest length (15 + 5 bits) and distance (15 + 13) both.
    if (count < 48) refill();
    const std::uint32_t entry = literals.Find(buffer);
    unsigned taken = entry & 0xFF;
    if ((entry & kKindMask) != kLiteral) {
      if ((entry & kKindMask) == kLength) {
        const std::uint32_t distance = distances.Find(buffer >> taken);
        if ((distance & kKindMask) != kLiteral) NotDeflateData();
        taken += distance & 0xFF;
      } else if ((entry & kKindMask) == kEnd) {
        reader.SetPosition(8 * std::uint64_t{next} - count + taken);
        return;
      } else {
        NotDeflateData();
      }
    }
    buffer >>= taken;
    count -= taken;
  }
}

// Reads a dynamic block's header and builds its codes into `literals` and `distances`.
void ReadCodes(BitReader& reader, SkipTable& literals, SkipTable& distances) {
  const unsigned literalCount = reader.Take(5) + 257;
  const unsigned distanceCount = reader.Take(5) + 1;
  const unsigned codeLengthCount = reader.Take(4) + 4;
  if (literalCount > kLiteralSymbols || distanceCount > kDistanceSymbols) NotDeflateData();
  std::uint8_t codeLengthLengths[19] = {};
  for (unsigned i = 0; i < codeLengthCount; ++i) {
    codeLengthLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(reader.Take(3));
  }
  SkipTable codeLengths(7);
  if (!codeLengths.Build(codeLengthLengths, Alphabet::kCodeLengths)) NotDeflateData();
  std::uint8_t lengths[kLiteralSymbols + kDistanceSymbols];
  const unsigned total = literalCount + distanceCount;
  for (unsigned i = 0; i < total;) {
    const std::uint32_t entry = codeLengths.Find(reader.Peek());
    if ((entry & kKindMask) != kLiteral) NotDeflateData();
    reader.Skip(entry & 0xFF);
    const unsigned symbol = entry >> 16;
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    const LengthRun run = RunOf(symbol);
    std::uint8_t repeated = 0;
    if (run.repeatsPrevious) {
      if (i == 0) NotDeflateData();
      repeated = lengths[i - 1];
    }
    const unsigned times = run.shortest + reader.Take(run.extraBits);
    if (i + times > total) NotDeflateData();
    std::fill(lengths + i, lengths + i + times, repeated);
    i += times;
  }
  // Without an end-of-block code the block could not end.
  if (lengths[kEndOfBlock] == 0) NotDeflateData();
  if (!literals.Build({lengths, literalCount}, Alphabet::kLiterals) ||
      !distances.Build({lengths + literalCount, distanceCount}, Alphabet::kDistances)) {
    NotDeflateData();
  }
}

}  // namespace

DeflateEnds FindDeflateEnds(std::span<const std::uint8_t> data) {
  static const FixedTables fixed;
  SkipTable literals(kLiteralBits);
  SkipTable distances(kDistanceBits);
  BitReader reader(data);
  for (;;) {
    const std::uint64_t header = reader.Position();
    const bool final = reader.Take(1) != 0;
    switch (reader.Take(2)) {
      case 0: {
        reader.ToByte();
        const std::uint32_t length = reader.Take(16);
        if (reader.Take(16) != (~length & 0xFFFF)) NotDeflateData();
        reader.Skip(8 * std::uint64_t{length});
        break;
      }
      case 1:
        SkipSymbols(reader, fixed.literals, fixed.distances);
        break;
      case 2:
        ReadCodes(reader, literals, distances);
        SkipSymbols(reader, literals, distances);
        break;
      default:
        NotDeflateData();
    }
    if (final) return {header, reader.Position()};
  }
}

}  // namespace codec
