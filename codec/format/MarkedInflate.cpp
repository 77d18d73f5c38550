#include "codec/format/MarkedInflate.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "codec/format/DeflateChecker.h"
#include "codec/format/DeflateFormat.h"

namespace codec {
namespace {

using namespace deflate_format;

// The data's bits read from any position, zeros past its end: a decode that reads past the end
// has found its bytes too short, which it tells by its position, not by what it read there.
class Bits {
 public:
  explicit Bits(std::span<const std::uint8_t> data)
      : data_(data), fastBefore_(data.size() >= 8 ? (data.size() - 8) * 8 : 0) {}
  // At least 57 bits from `position` on.
  std::uint64_t At(std::uint64_t position) const {
    if (position < fastBefore_) return LoadBits(data_.data() + (position >> 3)) >> (position & 7);
    if ((position >> 3) >= data_.size()) return 0;
    return LoadBits(data_, static_cast<std::size_t>(position >> 3)) >> (position & 7);
  }
  bool Past(std::uint64_t position) const { return position > data_.size() * 8; }
  std::uint64_t FastBefore() const { return fastBefore_; }
  std::span<const std::uint8_t> Data() const { return data_; }

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t fastBefore_;
};

enum class Header { kDone, kShort, kRefused };

// A dynamic block's codes, read from `position` (just after the block type) as zlib reads
// them, into the two tables; with `coded`, how many literal/length symbols have a code. Moves
// `position` past them.
Header ReadCodes(const Bits& bits, std::uint64_t& position, HuffmanTable& literals,
                 HuffmanTable& distances, unsigned* coded = nullptr) {
  const std::uint64_t counts = bits.At(position);
  const unsigned literalCount = 257 + static_cast<unsigned>(Low(counts, 5));
  const unsigned distanceCount = 1 + static_cast<unsigned>(Low(counts >> 5, 5));
  const unsigned codeLengthCount = 4 + static_cast<unsigned>(Low(counts >> 10, 4));
  position += 14;
  if (literalCount > kLiteralSymbols || distanceCount > kDistanceSymbols) return Header::kRefused;
  std::uint8_t codeLengthLengths[19] = {};
  for (unsigned i = 0; i < codeLengthCount; ++i) {
    codeLengthLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(Low(bits.At(position), 3));
    position += 3;
  }
  if (bits.Past(position)) return Header::kShort;
  HuffmanTable codeLengths;
  if (!codeLengths.Build(codeLengthLengths, HuffmanTable::Kind::kCodeLengths)) {
    return Header::kRefused;
  }
  std::uint8_t lengths[kLiteralSymbols + kDistanceSymbols];
  const unsigned total = literalCount + distanceCount;
  for (unsigned have = 0; have < total;) {
    const std::uint64_t next = bits.At(position);
    const HuffmanTable::Entry code = codeLengths.Find(next);
    if (code.symbol < 16) {
      lengths[have++] = static_cast<std::uint8_t>(code.symbol);
      position += code.length;
    } else {
      const LengthRun run = RunOf(code.symbol);
      position += code.length + run.extraBits;
      const unsigned repeat =
          run.shortest + static_cast<unsigned>(Low(next >> code.length, run.extraBits));
      std::uint8_t length = 0;
      if (run.repeatsPrevious) {
        if (have == 0) return bits.Past(position) ? Header::kShort : Header::kRefused;
        length = lengths[have - 1];
      }
      if (have + repeat > total) return bits.Past(position) ? Header::kShort : Header::kRefused;
      std::fill(lengths + have, lengths + have + repeat, length);
      have += repeat;
    }
    if (bits.Past(position)) return Header::kShort;
  }
  if (lengths[kEndOfBlock] == 0) return Header::kRefused;
  if (coded != nullptr) {
    *coded = static_cast<unsigned>(
        std::count_if(lengths, lengths + literalCount, [](std::uint8_t l) { return l != 0; }));
  }
  if (!literals.Build({lengths, literalCount}, HuffmanTable::Kind::kLiterals) ||
      !distances.Build({lengths + literalCount, distanceCount}, HuffmanTable::Kind::kDistances)) {
    return Header::kRefused;
  }
  return Header::kDone;
}

// How many of a block's literal/length codes may go unused in a block the finder takes as
// a writer's.
constexpr unsigned kUnusedCodes = 2;

// The decode itself. With kProduce false, only the count of symbols and the reach are kept
// (the block finder's trial of a candidate), and `output` is not written.
template <bool kProduce>
class MarkedDecoder {
 public:
  // `asWriter`: a dynamic block that leaves many of its codes unused is refused, as the
  // finder's trial of a candidate would have it (only without kProduce).
  MarkedDecoder(const MarkedDecodeRequest& request, MarkedSymbol* output, std::size_t most,
                bool asWriter = true)
      : request_(request), bits_(request.data), out_(output), most_(most), asWriter_(asWriter) {}

  MarkedDecode Run(bool oneBlock) {
    std::uint64_t position = request_.startBit;
    std::size_t stop = 0;
    for (;;) {
      const std::uint64_t header = bits_.At(position);
      const bool last = (header & 1) != 0;
      const unsigned type = static_cast<unsigned>((header >> 1) & 3);
      position += 3;
      if (bits_.Past(position)) return Done(MarkedDecode::End::kShort, position);
      if (type == 3) return Done(MarkedDecode::End::kRefused, position);
      const MarkedDecode::End end = type == 0 ? Stored(position) : Coded(position, type);
      if (end == MarkedDecode::End::kOverflow && blockEnded_) {
        // The output is full: the decode ends with the blocks before this one.
        produced_ = producedAtBlockEnd_;
        return Done(MarkedDecode::End::kFull, blockEnd_);
      }
      if (end != MarkedDecode::End::kAtStop) return Done(end, position);
      blockEnded_ = true;
      blockEnd_ = position;
      producedAtBlockEnd_ = produced_;
      if (last) return Done(MarkedDecode::End::kFinal, position);
      if (oneBlock) return Done(MarkedDecode::End::kAtLimit, position);
      // A block's end: one of the stops, or past them.
      while (stop < request_.stops.size() && request_.stops[stop] < position &&
             !SameBlockStart(bits_.Data(), position, request_.stops[stop])) {
        ++stop;
      }
      if (stop < request_.stops.size() &&
          (request_.stops[stop] == position ||
           SameBlockStart(bits_.Data(), position, request_.stops[stop]))) {
        MarkedDecode result = Done(MarkedDecode::End::kAtStop, position);
        result.stopIndex = stop;
        return result;
      }
      if (position >= request_.limit) return Done(MarkedDecode::End::kAtLimit, position);
      if (produced_ >= request_.softMost) return Done(MarkedDecode::End::kFull, position);
    }
  }

 private:
  MarkedDecode Done(MarkedDecode::End end, std::uint64_t position) const {
    MarkedDecode result;
    result.end = end;
    result.endBit = position;
    result.produced = produced_;
    result.reach = reach_;
    return result;
  }

  // A stored block, from just after its type; kAtStop for a block read whole.
  MarkedDecode::End Stored(std::uint64_t& position) {
    position = (position + 7) & ~std::uint64_t{7};
    const std::uint64_t lengths = bits_.At(position);
    position += 32;
    if (bits_.Past(position)) return MarkedDecode::End::kShort;
    const std::size_t length = static_cast<std::size_t>(Low(lengths, 16));
    if (length != (Low(lengths >> 16, 16) ^ 0xFFFF)) return MarkedDecode::End::kRefused;
    if (bits_.Past(position + std::uint64_t{length} * 8)) return MarkedDecode::End::kShort;
    if (produced_ + length > most_) return MarkedDecode::End::kOverflow;
    if constexpr (kProduce) {
      const std::uint8_t* from = bits_.Data().data() + (position >> 3);
      std::copy(from, from + length, out_ + produced_);
    }
    produced_ += length;
    position += std::uint64_t{length} * 8;
    return MarkedDecode::End::kAtStop;
  }

  // A fixed (1) or dynamic (2) block, from just after its type.
  MarkedDecode::End Coded(std::uint64_t& position, unsigned type) {
    const HuffmanTable* literals = &FixedTables().literals;
    const HuffmanTable* distances = &FixedTables().distances;
    if (type == 2) {
      unsigned coded = 0;
      const Header header = ReadCodes(bits_, position, literals_, distances_, &coded);
      if (header == Header::kShort || bits_.Past(position)) return MarkedDecode::End::kShort;
      if (header == Header::kRefused) return MarkedDecode::End::kRefused;
      if constexpr (!kProduce) {
        used_.reset();
        const MarkedDecode::End end = Symbols(position, literals_, distances_);
        // A writer codes the symbols its block uses; a false start's codes, read from other
        // data, leave many of theirs unused. Only the finder's trial asks.
        if (asWriter_ && end == MarkedDecode::End::kAtStop &&
            used_.count() + kUnusedCodes < coded) {
          return MarkedDecode::End::kRefused;
        }
        return end;
      }
      literals = &literals_;
      distances = &distances_;
    }
    return Symbols(position, *literals, *distances);
  }

  MarkedDecode::End Symbols(std::uint64_t& positionRef, const HuffmanTable& literals,
                            const HuffmanTable& distances) {
    std::uint64_t position = positionRef;
    std::size_t produced = produced_;
    const std::size_t most = most_;
    MarkedSymbol* const out = out_;
    const std::uint64_t fastBefore = bits_.FastBefore();
    const std::uint8_t* const data = bits_.Data().data();
    MarkedDecode::End end = MarkedDecode::End::kAtStop;
    for (;;) {
      const std::uint64_t bits = position < fastBefore
                                     ? LoadBits(data + (position >> 3)) >> (position & 7)
                                     : bits_.At(position);
      const HuffmanTable::Entry code = literals.Find(bits);
      if constexpr (!kProduce) {
        if (code.symbol < used_.size()) used_.set(code.symbol);
      }
      if (code.symbol < kEndOfBlock) {
        if (produced >= most) {
          end = MarkedDecode::End::kOverflow;
          break;
        }
        if constexpr (kProduce) out[produced] = static_cast<MarkedSymbol>(code.symbol);
        ++produced;
        position += code.length;
        if (position >= fastBefore && bits_.Past(position)) {
          end = MarkedDecode::End::kShort;
          break;
        }
        continue;
      }
      if (code.symbol == kEndOfBlock) {
        position += code.length;
        if (bits_.Past(position)) end = MarkedDecode::End::kShort;
        break;
      }
      if (code.symbol >= kLiteralSymbols) {
        end = bits_.Past(position + code.length) ? MarkedDecode::End::kShort
                                                 : MarkedDecode::End::kRefused;
        break;
      }
      const unsigned index = code.symbol - 257u;
      unsigned used = code.length + kLengthExtra[index];
      const std::size_t length =
          kLengthBase[index] +
          static_cast<std::size_t>(Low(bits >> code.length, kLengthExtra[index]));
      const HuffmanTable::Entry distanceCode = distances.Find(bits >> used);
      if (distanceCode.symbol >= kDistanceSymbols) {
        end = bits_.Past(position + used + distanceCode.length) ? MarkedDecode::End::kShort
                                                                : MarkedDecode::End::kRefused;
        break;
      }
      used += distanceCode.length;
      const std::size_t distance =
          kDistanceBase[distanceCode.symbol] +
          static_cast<std::size_t>(Low(bits >> used, kDistanceExtra[distanceCode.symbol]));
      used += kDistanceExtra[distanceCode.symbol];
      position += used;
      if (position >= fastBefore && bits_.Past(position)) {
        end = MarkedDecode::End::kShort;
        break;
      }
      if (produced + length > most) {
        end = MarkedDecode::End::kOverflow;
        break;
      }
      if (distance > produced) {
        reach_ = std::max(reach_, static_cast<std::uint32_t>(distance - produced));
      }
      if constexpr (kProduce) {
        MarkedSymbol* to = out + produced;
        if (distance <= produced) {
          const MarkedSymbol* from = to - distance;
          if (distance >= length) {
            std::memcpy(to, from, length * sizeof(MarkedSymbol));
          } else {
            for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
          }
        } else {
          // Bytes before the start: marks naming their place in the window, then whatever
          // the copy reaches inside the output.
          const std::size_t before = distance - produced;
          const std::size_t marks = std::min(before, length);
          const MarkedSymbol first =
              static_cast<MarkedSymbol>(kFirstMark + kMarkWindowSize - before);
          for (std::size_t i = 0; i < marks; ++i) to[i] = static_cast<MarkedSymbol>(first + i);
          // From `before` on, the copy's source lies in the output: produced + i >= distance.
          for (std::size_t i = marks; i < length; ++i) to[i] = out[produced + i - distance];
        }
      }
      produced += length;
    }
    positionRef = position;
    produced_ = produced;
    return end;
  }

  const MarkedDecodeRequest& request_;
  Bits bits_;
  MarkedSymbol* const out_;
  const std::size_t most_;
  const bool asWriter_;
  std::size_t produced_ = 0;
  std::uint32_t reach_ = 0;
  bool blockEnded_ = false;            // a block was decoded whole
  std::bitset<kLiteralSymbols> used_;  // the literal/length symbols a trial's block used
  std::uint64_t blockEnd_ = 0;
  std::size_t producedAtBlockEnd_ = 0;
  HuffmanTable literals_;
  HuffmanTable distances_;
};

// Whether the lengths of the code-length code, 3 bits each from bit 0 of `bits` (`count` of
// them), make a complete code: the one test that rejects most positions that start no block.
bool CompleteCodeLengthCode(std::uint64_t bits, unsigned count) {
  // The sum of 2^-length over the codes, in 128ths, four lengths at a time.
  static const auto kSums = [] {
    std::array<std::uint16_t, 1 << 12> sums{};
    for (unsigned four = 0; four < sums.size(); ++four) {
      for (unsigned i = 0; i < 4; ++i) {
        const unsigned length = (four >> (3 * i)) & 7;
        if (length != 0) sums[four] = static_cast<std::uint16_t>(sums[four] + (128u >> length));
      }
    }
    return sums;
  }();
  const std::uint64_t lengths = bits & ((std::uint64_t{1} << (3 * count)) - 1);
  unsigned sum = 0;
  for (unsigned shift = 0; shift < 3 * 19; shift += 12) sum += kSums[(lengths >> shift) & 0xFFF];
  return sum == 128;
}

// The most output a trial decodes: a block that makes more is not looked for (the chunk
// before it decodes on through it), and a false start's symbols are given up on.
constexpr std::size_t kTrialBytes = 1 << 20;

// Whether a block header at `position` holds as zlib reads it: a stored block's lengths, a
// dynamic block's codes, and a fixed one where `fixedToo`.
bool NextHeaderHolds(const Bits& bits, std::uint64_t position, bool fixedToo) {
  const unsigned type = static_cast<unsigned>((bits.At(position) >> 1) & 3);
  if (type == 1) return fixedToo;
  if (type == 3) return false;
  position += 3;
  if (type == 0) {
    const std::uint64_t lengths = bits.At((position + 7) & ~std::uint64_t{7});
    return Low(lengths, 16) == (Low(lengths >> 16, 16) ^ 0xFFFF);
  }
  HuffmanTable literals;
  HuffmanTable distances;
  return ReadCodes(bits, position, literals, distances) == Header::kDone;
}

// The block from `startBit` decoded, counting only, for at most `most` bytes of output.
MarkedDecode TrialBlock(std::span<const std::uint8_t> data, std::uint64_t startBit,
                        std::size_t most) {
  MarkedDecodeRequest request;
  request.data = data;
  request.startBit = startBit;
  return MarkedDecoder<false>(request, nullptr, most).Run(true);
}

// The fixed blocks a false start's header may be followed by and still be believed, when each
// decodes to its end.
constexpr unsigned kMostFixedAfter = 4;

// Whether what follows a candidate's block at `position` holds as a block start (see
// NextHeaderHolds). A fixed header is any three bits with type 01: one false dynamic block in
// four that ends (in stored or already compressed data, one a few hundred bytes in) meets one
// by chance. So a fixed block is believed only once it decodes to its end too and the header
// after it holds in turn, up to kMostFixedAfter of them; a real stream's run of more fixed
// blocks after a dynamic one only makes the finder look on for a later start.
bool NextBlocksHold(std::span<const std::uint8_t> data, std::uint64_t position, bool fixedToo) {
  const Bits bits(data);
  for (unsigned fixed = 0;; ++fixed) {
    const bool isFixed = ((bits.At(position) >> 1) & 3) == 1;
    if (!isFixed) return NextHeaderHolds(bits, position, false);
    if (!fixedToo || fixed == kMostFixedAfter) return false;
    const MarkedDecode trial = TrialBlock(data, position, kTrialBytes);
    // Its end or the data given: nothing more to judge by.
    if (trial.end == MarkedDecode::End::kFinal || trial.end == MarkedDecode::End::kShort) {
      return true;
    }
    if (trial.end != MarkedDecode::End::kAtLimit) return false;
    position = trial.endBit;
  }
}

// The first position at or after `fromBit` and before `toBit` that begins a stored block, not
// the final one, whose lengths agree and after which a header that is not a fixed one holds:
// three zero bits just before a byte boundary stand for every such header ending at that
// boundary (SameBlockStart()). By the lengths' byte boundaries, not by bits: cheap enough to
// look through a whole chunk.
std::optional<std::uint64_t> StoredStartWithin(std::span<const std::uint8_t> data,
                                               std::uint64_t fromBit, std::uint64_t toBit) {
  const Bits bits(data);
  for (std::uint64_t byte = (fromBit + 3 + 7) >> 3; byte * 8 - 3 < toBit && byte + 4 <= data.size();
       ++byte) {
    const std::uint64_t lengths = bits.At(byte * 8);
    if (Low(lengths, 16) != (Low(lengths >> 16, 16) ^ 0xFFFF)) continue;
    if (Low(bits.At(byte * 8 - 3), 3) != 0) continue;
    const std::uint64_t after = (byte + 4 + Low(lengths, 16)) * 8;
    if (after < data.size() * 8 && NextBlocksHold(data, after, false)) return byte * 8 - 3;
  }
  return std::nullopt;
}

}  // namespace

MarkedDecode DecodeMarked(const MarkedDecodeRequest& request, std::span<MarkedSymbol> output) {
  return MarkedDecoder<true>(request, output.data(), output.size()).Run(false);
}

MarkedDecode MeasureBlock(std::span<const std::uint8_t> data, std::uint64_t startBit) {
  MarkedDecodeRequest request;
  request.data = data;
  request.startBit = startBit;
  return MarkedDecoder<false>(request, nullptr, SIZE_MAX, false).Run(true);
}

bool SameBlockStart(std::span<const std::uint8_t> data, std::uint64_t a, std::uint64_t b) {
  if (a == b) return true;
  const Bits bits(data);
  return (bits.At(a) & 7) == 0 && (bits.At(b) & 7) == 0 &&
         ((a + 3 + 7) & ~std::uint64_t{7}) == ((b + 3 + 7) & ~std::uint64_t{7});
}

std::optional<std::uint64_t> FindBlockStart(std::span<const std::uint8_t> data,
                                            std::uint64_t fromBit, std::uint64_t toBit) {
  const Bits bits(data);
  toBit = std::min<std::uint64_t>(toBit, data.size() * 8);
  for (std::uint64_t base = fromBit; base < toBit; base += 32) {
    // Thirty-two positions from one load, each tested on its first 13 bits at once: not
    // final, and stored, or dynamic with at most 286 literal/length and 30 distance codes
    // (five bits of 30 or 31 have their upper four set). Most positions fail here.
    const std::uint64_t word = bits.At(base);
    const std::uint64_t open = ~word & ~(word >> 1);
    const std::uint64_t dynamic = open & (word >> 2) &
                                  ~((word >> 4) & (word >> 5) & (word >> 6) & (word >> 7)) &
                                  ~((word >> 9) & (word >> 10) & (word >> 11) & (word >> 12));
    std::uint64_t stored = open & ~(word >> 2);
    // A stored block's lengths agree by chance one time in 65536: where they agree at none of
    // the byte boundaries these positions lead to, no stored candidate is looked at.
    bool anyLengths = false;
    for (std::uint64_t boundary = (base + 10) & ~std::uint64_t{7}; boundary <= base + 41;
         boundary += 8) {
      const std::uint64_t lengths = bits.At(boundary);
      anyLengths |= Low(lengths, 16) == (Low(lengths >> 16, 16) ^ 0xFFFF);
    }
    if (!anyLengths) stored = 0;
    std::uint64_t candidates = (dynamic | stored) & 0xFFFFFFFFu;
    if (toBit - base < 32) candidates &= (std::uint64_t{1} << (toBit - base)) - 1;
    for (; candidates != 0; candidates &= candidates - 1) {
      const std::uint64_t position = base + static_cast<unsigned>(__builtin_ctzll(candidates));
      const std::uint64_t head = word >> (position - base);
      if ((head & 7) == 4) {
        // A complete code-length code.
        const std::uint64_t full = bits.At(position);
        const unsigned codeLengthCount = 4 + static_cast<unsigned>((full >> 13) & 15);
        if (!CompleteCodeLengthCode(bits.At(position + 17), codeLengthCount)) continue;
      } else {
        // Not final, stored: zero padding up to the byte boundary and lengths that agree.
        const std::uint64_t boundary = (position + 3 + 7) & ~std::uint64_t{7};
        if (Low(bits.At(position), static_cast<unsigned>(boundary - position)) != 0) continue;
        const std::uint64_t lengths = bits.At(boundary);
        if (Low(lengths, 16) != (Low(lengths >> 16, 16) ^ 0xFFFF)) continue;
      }
      // The block decoded to its end, counting only, and the next block's header read: a
      // header that holds by chance starts symbols that decode too (complete codes decode any
      // bits), but seldom ends them where another header holds. After a stored block, whose
      // lengths agree by chance one time in 65536, no fixed one (any three bits) is taken.
      const MarkedDecode trial = TrialBlock(data, position, kTrialBytes);
      if (trial.end == MarkedDecode::End::kAtLimit &&
          NextBlocksHold(data, trial.endBit, (head & 7) == 4)) {
        if ((head & 7) == 4) {
          // A compressed file stored inside holds dynamic blocks that pass all of the above; a
          // stored block that starts inside the candidate's and ends where a header holds
          // tells it: the candidate was in such bytes.
          const std::optional<std::uint64_t> stored =
              StoredStartWithin(data, position + 1, std::min(trial.endBit, toBit));
          if (stored) return stored;
        }
        return position;
      }
    }
  }
  return std::nullopt;
}

namespace {

// Sixteen symbols and sixteen bytes in vector registers (GCC's and Clang's vector types, on
// any processor).
typedef MarkedSymbol Symbols16 __attribute__((vector_size(32)));
typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));

}  // namespace

void ResolveMarks(std::span<const MarkedSymbol> symbols,
                  std::span<const std::uint8_t, kMarkWindowSize> window, std::uint8_t* bytes) {
  // Every symbol's byte in one table, the byte values and then the window: one load for each
  // symbol, with no branch.
  std::uint8_t byteOf[kFirstMark + kMarkWindowSize];
  for (unsigned value = 0; value < kFirstMark; ++value)
    byteOf[value] = static_cast<std::uint8_t>(value);
  std::memcpy(byteOf + kFirstMark, window.data(), kMarkWindowSize);
  constexpr std::size_t kStep = 4096;
  std::uint8_t resolved[kStep];
  for (std::size_t at = 0; at < symbols.size(); at += kStep) {
    const std::size_t count = std::min(kStep, symbols.size() - at);
    const MarkedSymbol* from = symbols.data() + at;
    // Most of a chunk's output holds no mark: groups without one are narrowed in vector
    // registers, the rest looked up one by one.
    constexpr std::size_t kGroup = 16;
    std::size_t i = 0;
    for (; i + kGroup <= count; i += kGroup) {
      Symbols16 group;
      std::memcpy(&group, from + i, sizeof group);
      const Symbols16 high = group >> 8;
      std::uint64_t lanes[sizeof group / 8];
      std::memcpy(lanes, &high, sizeof lanes);
      if ((lanes[0] | lanes[1] | lanes[2] | lanes[3]) == 0) {
        const Bytes16 narrowed = __builtin_convertvector(group, Bytes16);
        std::memcpy(resolved + i, &narrowed, sizeof narrowed);
        continue;
      }
      for (std::size_t j = 0; j < kGroup; ++j) resolved[i + j] = byteOf[from[i + j]];
    }
    for (; i < count; ++i) resolved[i] = byteOf[from[i]];
    // Written only over symbols already read: these bytes end at `at + count`, the symbols
    // not yet read start at twice that.
    std::memmove(bytes + at, resolved, count);
  }
}

}  // namespace codec
