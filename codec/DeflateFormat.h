// The fixed facts of the deflate format (RFC 1951) that both readers of raw deflate data
// need: the checker that judges a stream as zlib would (DeflateChecker.cpp) and the walk that
// finds where a compressed piece ends (DeflateEnds.cpp). Header only: constants and two small
// functions.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace codec::deflate_format {

constexpr unsigned kMaxCodeLength = 15;

// The extra bits after each length symbol (257-285) and each distance symbol (0-29).
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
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

// `code`'s lowest `length` bits in the opposite order: deflate sends a Huffman code from its
// first bit on, which a reader taking bits least significant first sees reversed.
inline std::uint32_t Reversed(std::uint32_t code, unsigned length) {
  std::uint32_t reversed = 0;
  for (unsigned i = 0; i < length; ++i) reversed = (reversed << 1) | ((code >> i) & 1);
  return reversed;
}

}  // namespace codec::deflate_format
