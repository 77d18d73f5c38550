// Level 0 written without zlib's deflate must be the very bytes zlib writes at level 0,
// however the source hands its bytes over.
#include <gtest/gtest.h>

#include <algorithm>

#include "codec/pipelines/StoredDeflate.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;

// A source that hands over at most `step` bytes a read: block boundaries must not follow it.
class Trickle final : public codec::InputStream {
 public:
  Trickle(const Bytes& bytes, std::size_t step) : bytes_(bytes), step_(step) {}
  std::size_t Read(std::span<std::uint8_t> into) override {
    const std::size_t n = std::min({into.size(), step_, bytes_.size() - at_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
    at_ += n;
    return n;
  }

 private:
  const Bytes& bytes_;
  std::size_t step_;
  std::size_t at_ = 0;
};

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
