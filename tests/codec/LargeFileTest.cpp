// A file past 4 GiB (sparse, so it costs no disk to make) compresses and restores: sizes and
// positions are 64-bit all the way through. Slow by nature; the benchmark measures its memory.
#include <gtest/gtest.h>

#include <fstream>

#include "codec/FileCodec.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;

constexpr std::uint64_t kSize = (std::uint64_t{4} << 30) + 12'345;

// Marks at places that 32-bit sizes would get wrong: the start, just past 2 GiB and 4 GiB,
// and the last bytes.
const std::pair<std::uint64_t, std::string> kMarks[] = {
    {0, "start"},
    {(std::uint64_t{2} << 30) + 1, "past two"},
    {(std::uint64_t{4} << 30) + 7, "past four"},
    {kSize - 3, "end"},
};

TEST(LargeFile, MoreThanFourGiBRoundTrips) {
  TempDir dir;
  {
    std::ofstream out(dir / "big", std::ios::binary);
    for (const auto& [at, text] : kMarks) {
      out.seekp(static_cast<std::streamoff>(at));
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
  }
  ASSERT_EQ(fs::file_size(dir / "big"), kSize);

  codec::CompressFile(dir / "big", dir / "big.zip", codec::TZCompressionLevel::zcFastest);
  EXPECT_LT(fs::file_size(dir / "big.zip"), kSize / 100);
  fs::remove(dir / "big");
  codec::UncompressFile(dir / "big.zip", dir / "big");

  ASSERT_EQ(fs::file_size(dir / "big"), kSize);
  std::ifstream in(dir / "big", std::ios::binary);
  for (const auto& [at, text] : kMarks) {
    std::string got(text.size(), '\0');
    in.seekg(static_cast<std::streamoff>(at));
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    EXPECT_EQ(got, text) << "at " << at;
  }
}

}  // namespace
