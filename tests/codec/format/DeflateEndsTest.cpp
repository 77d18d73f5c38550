// FindDeflateEnds() skips codes instead of decoding them; zlib's inflate, stopping at every
// block boundary, says where the final block starts and where the data ends, and the two must
// agree on every stream zlib accepts. A position off by one bit joins libdeflate's pieces into
// a stream no one can read.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "codec/Errors.h"
#include "codec/format/DeflateEnds.h"
#include "tests/support/EdgeStreams.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;

// zlib's answer: "final block at H, end at E" in bits, or what stopped it.
std::string ZlibEnds(const Bytes& raw) {
  z_stream stream{};
  inflateInit2(&stream, -MAX_WBITS);
  stream.next_in = const_cast<std::uint8_t*>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  std::uint8_t scratch[1 << 16];
  std::uint64_t header = 0;
  std::string answer;
  while (answer.empty()) {
    stream.next_out = scratch;
    stream.avail_out = sizeof scratch;
    const int code = inflate(&stream, Z_BLOCK);
    if (code != Z_OK) {
      answer = "zlib stops with " + std::to_string(code);
    } else if (stream.data_type & 128) {
      const std::uint64_t at = std::uint64_t{stream.total_in} * 8 - (stream.data_type & 7);
      if (stream.data_type & 64) {
        answer = "final block at " + std::to_string(header) + ", end at " + std::to_string(at);
      }
      header = at;
    }
  }
  inflateEnd(&stream);
  return answer;
}

std::string OurEnds(const Bytes& raw) {
  const codec::DeflateEnds ends = codec::FindDeflateEnds(raw);
  return "final block at " + std::to_string(ends.finalHeader) + ", end at " +
         std::to_string(ends.end);
}

// `plain` as raw deflate data, followed by bytes that are not part of it and that neither
// zlib nor the walk must take for part of it.
Bytes RawDeflateFollowedByOthers(const Bytes& plain, int level, int strategy) {
  return Concat({RawDeflate(plain, level, strategy), {0xFF, 0x00, 0xFF}});
}

// Many blocks of every type: stored, fixed, dynamic with codes longer than a table's first
// level (the noise in the middle of text), runs, and one symbol's data.
TEST(DeflateEnds, AgreesWithZlibOnEveryBlockType) {
  Bytes plain = TextLike(400'000, 9);
  const Bytes noise = Random(100'000, 9);
  plain.insert(plain.begin() + 200'000, noise.begin(), noise.end());
  for (const Bytes& data : {plain, Bytes{'a'}, Bytes(70'000, 0)}) {
    for (const int level : {0, 1, 6, 9}) {
      for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_RLE, Z_HUFFMAN_ONLY}) {
        const Bytes raw = RawDeflateFollowedByOthers(data, level, strategy);
        ASSERT_EQ(ZlibEnds(raw), OurEnds(raw))
            << data.size() << " bytes, level " << level << ", strategy " << strategy;
      }
    }
  }
}

// At the edges of the format: where zlib reaches the end, so must the walk; elsewhere it may
// refuse or, since it does not check distances, find an end, but never one past the data.
TEST(DeflateEnds, AgreesWithZlibOnEdgeStreams) {
  for (const EdgeStream& edge : EdgeStreams()) {
    const std::string expected = ZlibEnds(edge.raw);
    if (edge.verdict.starts_with("end")) {
      EXPECT_EQ(expected, OurEnds(edge.raw)) << edge.what;
      continue;
    }
    try {
      const codec::DeflateEnds ends = codec::FindDeflateEnds(edge.raw);
      EXPECT_LE(ends.finalHeader, ends.end) << edge.what;
      EXPECT_LE(ends.end, 8 * edge.raw.size()) << edge.what;
    } catch (const codec::EZCompressionError&) {
    }
  }
}

}  // namespace
