// Level 0 written without zlib's deflate must be the very bytes zlib writes at level 0,
// however the source hands its bytes over.
#include <gtest/gtest.h>

#include <algorithm>

#include "codec/pipelines/StoredDeflate.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;

constexpr std::size_t kBlock = 65535;
// Blocks are gathered 8 to a chunk of output; the last block of a full chunk is the last one
// only if nothing follows it.
constexpr std::size_t kChunk = 8 * kBlock;

TEST(StoredDeflate, WritesZlibsOwnLevelZeroBytes) {
  const struct {
    const char* name;
    Bytes bytes;
  } inputs[] = {
      {"empty", {}},
      {"one_byte", {'s'}},
      {"one_block", TextLike(kBlock)},
      {"one_block_plus_one", TextLike(kBlock + 1)},
      {"one_read", Random(kChunk)},
      {"one_read_plus_one", Random(kChunk + 1)},
      {"many_reads", Random(3 * kChunk + 12345, 2)},
  };
  for (const auto& input : inputs) {
    const Bytes zlibs = ZlibStream(input.bytes, 0);
    for (const std::size_t step : {std::size_t{1} << 30, std::size_t{4099}}) {
      if (step < 1 << 20 && input.bytes.size() > 2 * kChunk) continue;  // slow, says nothing new
      SCOPED_TRACE(std::string(input.name) + " in reads of up to " + std::to_string(step));
      Trickle source(input.bytes, step);
      codec::MemoryStream ours;
      codec::StoredDeflateStream(source, ours);
      EXPECT_TRUE(ours.Bytes() == zlibs);
    }
  }
}

}  // namespace
