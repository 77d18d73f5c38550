// The fixed facts of the deflate format (RFC 1951) that the readers of raw deflate data
// need: the checker that judges a stream as zlib would (DeflateChecker.cpp), the decoder for
// the middle of a stream (MarkedInflate.cpp) and the walk that finds where a compressed piece
// ends (DeflateEnds.cpp). Header only: constants and small
// functions.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace codec::deflate_format {

constexpr unsigned kMaxCodeLength = 15;

// The literal/length symbols: literals 0-255, the end of a block, lengths 257-285. The
// distance symbols: 0-29. The fixed codes also give 286-287 and 30-31, which mean nothing, and
// a dynamic header may not count them.
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kLiteralSymbols = 286;
constexpr unsigned kDistanceSymbols = 30;

// A code-length symbol of 16 or more in a dynamic header stands for a run of lengths: 16 the
// previous length 3-6 times (2 extra bits), 17 zero 3-10 times (3 bits), 18 zero 11-138
// times (7 bits). The extra bits, least significant first, add to the shortest run.
struct LengthRun {
  unsigned extraBits;
  unsigned shortest;
  bool repeatsPrevious;
};
constexpr LengthRun RunOf(unsigned symbol) {
  return symbol == 16   ? LengthRun{2, 3, true}
         : symbol == 17 ? LengthRun{3, 3, false}
                        : LengthRun{7, 11, false};
}

// The extra bits after each length symbol (257-285) and each distance symbol (0-29).
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// What each length symbol (257-285) and each distance symbol (0-29) stands for before its
// extra bits are added.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint16_t kDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
// The order in which a dynamic header gives the code lengths' own code lengths.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

// The code lengths of block type 1: 288 literal/length codes, then 32 distance codes, each
// with the two codes that exist only to complete it.
struct FixedCodeLengths {
  std::array<std::uint8_t, 288> literals;
  std::array<std::uint8_t, 32> distances;
};
inline FixedCodeLengths FixedLengths() {
  FixedCodeLengths lengths;
  std::fill(lengths.literals.begin(), lengths.literals.begin() + 144, 8);
  std::fill(lengths.literals.begin() + 144, lengths.literals.begin() + 256, 9);
  std::fill(lengths.literals.begin() + 256, lengths.literals.begin() + 280, 7);
  std::fill(lengths.literals.begin() + 280, lengths.literals.end(), 8);
  lengths.distances.fill(5);
  return lengths;
}

// Each byte with its bits in the opposite order.
inline constexpr std::array<std::uint8_t, 256> kReversedBytes = [] {
  std::array<std::uint8_t, 256> reversed{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (unsigned i = 0; i < 8; ++i) reversed[byte] |= ((byte >> i) & 1) << (7 - i);
  }
  return reversed;
}();

// `code`'s lowest `length` (at most 16) bits in the opposite order: deflate sends a Huffman code
// from its first bit on, which a reader taking bits least significant first sees reversed. By
// bytes, not bit by bit: a table is built from hundreds of codes for every block.
inline std::uint32_t Reversed(std::uint32_t code, unsigned length) {
  const std::uint32_t reversed16 =
      (std::uint32_t{kReversedBytes[code & 0xFF]} << 8) | kReversedBytes[(code >> 8) & 0xFF];
  return reversed16 >> (16 - length);
}

// The lowest `count` (at most 63) of `bits`.
inline std::uint64_t Low(std::uint64_t bits, unsigned count) {
  return bits & ((std::uint64_t{1} << count) - 1);
}

// Eight bytes from `bytes` on, the first one lowest: 64 of the data's bits in the order deflate
// gives them, least significant first.
inline std::uint64_t LoadBits(const std::uint8_t* bytes) {
  std::uint64_t bits;
  std::memcpy(&bits, bytes, 8);
  if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
  return bits;
}

// The same from `data`'s byte `at` on, with zeros past its end.
inline std::uint64_t LoadBits(std::span<const std::uint8_t> data, std::size_t at) {
  if (at + 8 <= data.size()) return LoadBits(data.data() + at);
  std::uint64_t bits = 0;
  for (std::size_t i = at; i < data.size(); ++i) bits |= std::uint64_t{data[i]} << (8 * (i - at));
  return bits;
}

}  // namespace codec::deflate_format
