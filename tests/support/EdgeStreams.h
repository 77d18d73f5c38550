// Raw deflate data (RFC 1951) at the edges of what zlib's inflate accepts, with zlib's own
// verdict on each: one table that the checker, both engines of the pipelined decoder and the
// plain decoder must all get right.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace testing_support {

// Deflate data written bit by bit: values from their least significant bit, Huffman codes from
// their most significant one, as deflate orders them.
class BitWriter {
 public:
  // The `count` low bits of `value`.
  void Bits(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) bits_.push_back(((value >> i) & 1) != 0);
  }
  // A Huffman code of `length` bits.
  void Code(std::uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) bits_.push_back(((code >> i) & 1) != 0);
  }
  // The bits written so far.
  std::size_t Size() const { return bits_.size(); }
  // The bytes, the last one filled with zero bits.
  Bytes Done() const {
    Bytes bytes((bits_.size() + 7) / 8);
    for (std::size_t i = 0; i < bits_.size(); ++i) {
      if (bits_[i]) bytes[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
    return bytes;
  }

 private:
  std::vector<bool> bits_;
};

struct EdgeStream {
  std::string what;
  Bytes raw;
  // ZlibVerdict()'s words for `raw`.
  std::string verdict;
};

// Stored blocks, fixed and dynamic ones; Huffman codes complete, incomplete (refused, and the
// lone codes zlib accepts), over-subscribed or absent; code-length repeats out of place; an
// end-of-block code missing; distances up to the first byte and beyond it, also after codes
// too long for a decoder's first lookup; symbols without
// meaning; and every cut of two intact streams.
std::vector<EdgeStream> EdgeStreams();

// zlib's verdict on raw deflate data given all at once: "end N" when the data ends with N
// bytes after it, "data error", or "unexpected end of data". Decodes into `output` if given.
std::string ZlibVerdict(const Bytes& raw, Bytes* output = nullptr);

// The same for a zlib stream (RFC 1950), header and trailer included, read as zlib's
// inflateInit reads it: also "need dictionary" for a header that names a preset dictionary.
std::string ZlibStreamVerdict(const Bytes& stream, Bytes* output = nullptr);

// The edge stream as a zlib stream: header 78 9C, the data, and when zlib restores it, the
// Adler-32 of what it restores right after the data's end, before the bytes that follow it.
Bytes AsZlibStream(const EdgeStream& edge);

}  // namespace testing_support
