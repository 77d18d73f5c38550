// Where raw deflate data's last block starts and where the data ends, found without producing
// the bytes it stands for: what joining libdeflate's pieces needs (LibdeflatePiece.cpp).
// Implemented in DeflateEnds.cpp.
#pragma once

#include <cstdint>
#include <span>

namespace codec {

// Positions in bits from the first bit of the data, least significant bit of a byte first.
struct DeflateEnds {
  std::uint64_t finalHeader;  // the first bit (BFINAL) of the final block's header
  std::uint64_t end;          // the bit after the final block's last one
};

// Follows the raw deflate data (RFC 1951) at the start of `data` block by block, decoding only
// the lengths of its codes, up to the end of its final block. It checks what it needs to find
// its way (block types, stored lengths, Huffman codes that are not over-subscribed, the code
// lengths' repeats, symbols that have a meaning), not what only the bytes' values depend on
// (distances, incomplete codes zlib would refuse): it is meant for a compressor's own output,
// whose validity zlib's restore proves in the tests and the fuzzer.
// Raises EZCompressionError "data error" where the data cannot be followed or does not end
// within `data`.
DeflateEnds FindDeflateEnds(std::span<const std::uint8_t> data);

}  // namespace codec
