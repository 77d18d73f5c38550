// Whole files through CompressFile and back through UncompressFile.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <iterator>
#include <tuple>

#include "codec/FileCodec.h"
#include "codec/engines/ZlibCoder.h"
#include "tests/support/TestSupport.h"

namespace {

using codec::TZCompressionLevel;
using namespace testing_support;

// The header each level's row names (codec::kCompressionLevels) is checked against zlib's own
// in Levels.EachRowsHeaderIsWhatZlibWritesAtItsLevel; the empty file's whole encoding here.
struct LevelCase {
  TZCompressionLevel level;
  const char* empty_file_hex;
};

const LevelCase kLevels[] = {
    {TZCompressionLevel::zcNone, "78 01 01 00 00 FF FF 00 00 00 01"},
    {TZCompressionLevel::zcFastest, "78 01 03 00 00 00 00 01"},
    {TZCompressionLevel::zcDefault, "78 9C 03 00 00 00 00 01"},
    {TZCompressionLevel::zcMax, "78 DA 03 00 00 00 00 01"},
    {TZCompressionLevel::zcLevel2, "78 5E 03 00 00 00 00 01"},
    {TZCompressionLevel::zcLevel3, "78 5E 03 00 00 00 00 01"},
    {TZCompressionLevel::zcLevel4, "78 5E 03 00 00 00 00 01"},
    {TZCompressionLevel::zcLevel5, "78 5E 03 00 00 00 00 01"},
    {TZCompressionLevel::zcLevel7, "78 DA 03 00 00 00 00 01"},
    {TZCompressionLevel::zcLevel8, "78 DA 03 00 00 00 00 01"},
};
static_assert(std::size(kLevels) == std::size(codec::kCompressionLevels),
              "a new level's row needs its empty file's encoding here");

struct Sample {
  const char* name;
  Bytes (*make)();
};

constexpr std::size_t kRead = codec::kInputChunkSize;
constexpr auto kParallel = static_cast<std::size_t>(codec::kParallelThreshold);

// Sizes around one read of the source and around the size from which compression runs on
// several threads, and a few MiB of each kind of content.
const Sample kSamples[] = {
    {"empty", [] { return Bytes{}; }},
    {"one_byte", [] { return Bytes{'x'}; }},
    {"read_minus_one", [] { return TextLike(kRead - 1); }},
    {"read", [] { return TextLike(kRead); }},
    {"read_plus_one", [] { return TextLike(kRead + 1); }},
    {"parallel_minus_one", [] { return TextLike(kParallel - 1); }},
    {"parallel", [] { return TextLike(kParallel); }},
    {"parallel_plus_one", [] { return TextLike(kParallel + 1); }},
    {"text_3MiB", [] { return TextLike(3 << 20, 7); }},
    {"random_3MiB", [] { return Random(3 << 20, 7); }},
};

void PrintTo(const LevelCase& c, std::ostream* os) {
  *os << "level " << int(c.level);
}
void PrintTo(const Sample& s, std::ostream* os) {
  *os << s.name;
}

class RoundTrip : public ::testing::TestWithParam<std::tuple<LevelCase, Sample>> {};

TEST_P(RoundTrip, RestoresTheExactBytesUnderTheLevelsHeader) {
  const auto& [level, sample] = GetParam();
  TempDir dir;
  const Bytes original = sample.make();
  WriteFile(dir / "data", original);

  codec::CompressFile(dir / "data", dir / "data.zip", level.level);
  const Bytes compressed = ReadFile(dir / "data.zip");
  ASSERT_GE(compressed.size(), 8u);
  EXPECT_EQ(compressed[0], 0x78);
  EXPECT_EQ(compressed[1], codec::LevelRow(level.level).headerFlags);

  codec::UncompressFile(dir / "data.zip", dir / "restored");
  EXPECT_EQ(ReadFile(dir / "restored"), original);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"data", "data.zip", "restored"}));
}

INSTANTIATE_TEST_SUITE_P(LevelsAndSizes, RoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kLevels),
                                            ::testing::ValuesIn(kSamples)),
                         [](const auto& info) {
                           return std::string(std::get<1>(info.param).name) + "_level" +
                                  std::to_string(static_cast<int>(std::get<0>(info.param).level));
                         });

TEST(CompressFile, EmptyFileGivesTheKnownEncodingAtEachLevel) {
  for (const auto& level : kLevels) {
    TempDir dir;
    WriteFile(dir / "empty", {});
    codec::CompressFile(dir / "empty", dir / "empty.zip", level.level);
    EXPECT_EQ(ReadFile(dir / "empty.zip"), FromHex(level.empty_file_hex))
        << "level " << static_cast<int>(level.level);
  }
}

// The levels' table against zlib itself: each row's header byte is the one zlib's deflate
// writes at the row's zlib level, and the codec's own stored blocks and joined pieces write
// the same (RoundTrip above).
TEST(Levels, EachRowsHeaderIsWhatZlibWritesAtItsLevel) {
  for (const codec::CompressionLevelRow& row : codec::kCompressionLevels) {
    SCOPED_TRACE(static_cast<int>(row.level));
    const Bytes plain = TextLike(10'000);
    Bytes stream(compressBound(plain.size()));
    uLongf size = stream.size();
    ASSERT_EQ(compress2(stream.data(), &size, plain.data(), plain.size(), row.zlibLevel), Z_OK);
    ASSERT_GE(size, 2u);
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ(stream[1], row.headerFlags);
  }
}

TEST(CompressFile, StoredLevelIsSlightlyLargerThanTheSource) {
  TempDir dir;
  const Bytes original = TextLike(200'000);
  WriteFile(dir / "doc.txt", original);
  codec::CompressFile(dir / "doc.txt", dir / "doc.txt.zip", TZCompressionLevel::zcNone);
  const auto size = fs::file_size(dir / "doc.txt.zip");
  EXPECT_GT(size, original.size());
  EXPECT_LT(size, original.size() + original.size() / 100);
}

#ifndef _WIN32
// Permission bits, umask and symbolic links are the POSIX file services' business.
TEST(CompressFile, ReplacesAnExistingDestinationKeepingItsPermissions) {
  TempDir dir;
  WriteFile(dir / "x", TextLike(5000));
  WriteFile(dir / "x.zip", Bytes(100, 'o'));
  fs::permissions(dir / "x.zip",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  codec::CompressFile(dir / "x", dir / "x.zip", TZCompressionLevel::zcDefault);

  codec::UncompressFile(dir / "x.zip", dir / "back");
  EXPECT_EQ(ReadFile(dir / "back"), TextLike(5000));
  EXPECT_EQ(fs::status(dir / "x.zip").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(CompressFile, NewDestinationGetsTheUsualModeForNewFiles) {
  TempDir dir;
  WriteFile(dir / "x", TextLike(10));
  const mode_t mask = ::umask(022);
  codec::CompressFile(dir / "x", dir / "x.zip", TZCompressionLevel::zcDefault);
  ::umask(mask);
  EXPECT_EQ(fs::status(dir / "x.zip").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST(CompressFile, DestinationThatIsALinkKeepsTheLinkAndReplacesItsTarget) {
  TempDir dir;
  WriteFile(dir / "x", TextLike(3000));
  fs::create_directory(dir / "store");
  WriteFile(dir / "store" / "real.zip", Bytes(10, 'o'));
  fs::create_symlink(dir / "store" / "real.zip", dir / "x.zip");

  codec::CompressFile(dir / "x", dir / "x.zip", TZCompressionLevel::zcMax);

  EXPECT_TRUE(fs::is_symlink(dir / "x.zip"));
  codec::UncompressFile(dir / "store" / "real.zip", dir / "back");
  EXPECT_EQ(ReadFile(dir / "back"), TextLike(3000));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "store"), fs::directory_iterator{}), 1)
      << "a temporary was left beside the link's target";
}

#endif

}  // namespace
