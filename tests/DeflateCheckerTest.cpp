// DeflateChecker must reach zlib's own verdict on raw deflate data, intact, cut short or
// damaged, whatever the pieces the bytes arrive in: it is what keeps the faster engine from
// restoring a stream that zlib refuses, and from naming a failure differently.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>

#include "codec/DeflateChecker.h"
#include "tests/TestSupport.h"

namespace {

using namespace testing_support;

// "end N" (N bytes after the data), "data error" or "unexpected end of data".
std::string ZlibVerdict(const Bytes& raw) {
  z_stream stream{};
  inflateInit2(&stream, -MAX_WBITS);
  Bytes output(1 << 16);
  stream.next_in = const_cast<std::uint8_t*>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  int code = Z_OK;
  while (code == Z_OK) {
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    code = inflate(&stream, Z_NO_FLUSH);
    if (code == Z_BUF_ERROR && stream.avail_out != 0) break;  // wants input there is none of
    if (code == Z_BUF_ERROR) code = Z_OK;
  }
  const std::size_t left = stream.avail_in;
  inflateEnd(&stream);
  if (code == Z_STREAM_END) return "end " + std::to_string(left);
  return code == Z_DATA_ERROR ? "data error" : "unexpected end of data";
}

// The checker's verdict with the bytes given `piece` at a time (0: pieces of random sizes), in
// the words of ZlibVerdict().
std::string CheckerVerdict(const Bytes& raw, std::size_t piece, std::mt19937& random) {
  codec::DeflateChecker checker;
  for (std::size_t at = 0; at < raw.size();) {
    const std::size_t size =
        std::min(raw.size() - at, piece > 0 ? piece : 1 + random() % (random() % 2 ? 9 : 5000));
    at += size;
    switch (checker.Follow({raw.data() + at - size, size})) {
      case codec::DeflateChecker::Verdict::kEnd:
        return "end " + std::to_string(checker.UnusedBytes() + raw.size() - at);
      case codec::DeflateChecker::Verdict::kRefused:
        return "data error";
      case codec::DeflateChecker::Verdict::kMore:
        break;
    }
  }
  return "unexpected end of data";
}

void ExpectZlibsVerdict(const Bytes& raw, const std::string& what, std::mt19937& random) {
  const std::string expected = ZlibVerdict(raw);
  for (const std::size_t piece : {raw.size() + 1, std::size_t{1}, std::size_t{0}}) {
    ASSERT_EQ(expected, CheckerVerdict(raw, piece, random)) << what << ", pieces of " << piece;
  }
}

Bytes RawDeflate(const Bytes& plain, int level, int strategy, int memoryLevel) {
  z_stream stream{};
  deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, memoryLevel, strategy);
  Bytes output(deflateBound(&stream, static_cast<uLong>(plain.size())));
  stream.next_in = const_cast<std::uint8_t*>(plain.data());
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  deflate(&stream, Z_FINISH);
  output.resize(stream.total_out);
  deflateEnd(&stream);
  return output;
}

TEST(DeflateChecker, GivesZlibsVerdictOnHandMadeBlocks) {
  std::mt19937 random(1);
  const struct {
    const char* what;
    const char* hex;
    const char* verdict;
  } cases[] = {
      {"empty fixed block, then bytes", "03 00 41 42", "end 2"},
      {"stored block", "01 03 00 fc ff 61 62 63", "end 0"},
      {"stored lengths that disagree", "01 03 00 fb ff 61 62 63", "data error"},
      {"stored block cut short", "01 03 00 fc ff 61", "unexpected end of data"},
      {"block type 3", "07", "data error"},
      {"no final block", "00 00 00 ff ff", "unexpected end of data"},
      // 'a' in one bit and the end of the block in two: three quarters of a code, which
      // zlib refuses and ISA-L takes.
      {"incomplete literal/length code",
       "05c00104000000802000000000000000000000000001000000000000000000000000000000000000008700",
       "data error"},
      {"incomplete code, cut after the header",
       "05c001040000008020000000000000000000000000010000000000000000000000000000000000000007",
       "data error"},
      // No code-length code at all: zlib reads a zero length per bit and runs out of bytes;
      // ISA-L refuses the block at once.
      {"no code-length codes", "05000000", "unexpected end of data"},
      {"distance before the start", "4b 62 00 62 08 62 00 62 40", "data error"},
      {"fixed block with literal/length code 286", "4b 1c 03", "data error"},
      {"fixed block with distance code 30", "4b 04 3e", "data error"},
      // Only the end-of-block code, in one bit: incomplete, but the one exception zlib makes.
      {"lone one-bit code",
       "05c001040000000010000000000000000000000000000000000000000000000000000000000000008001",
       "end 0"},
  };
  for (const auto& c : cases) {
    const Bytes raw = FromHex(c.hex);
    EXPECT_EQ(c.verdict, ZlibVerdict(raw)) << c.what << ": the fixture no longer shows it";
    ExpectZlibsVerdict(raw, c.what, random);
  }
}

TEST(DeflateChecker, GivesZlibsVerdictOnCutAndDamagedStreams) {
  std::mt19937 random(7);
  const Bytes plain = TextLike(30'000, 3);
  for (int i = 0; i < 3000; ++i) {
    const int level = static_cast<int>(random() % 10);
    const int strategy = static_cast<int>(random() % 5);  // including Z_FIXED and Z_RLE
    const std::size_t size = random() % plain.size();
    Bytes raw = RawDeflate({plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(size)},
                           level, strategy, 1 + static_cast<int>(random() % 9));
    const int damages = static_cast<int>(random() % 4);
    for (int d = 0; d < damages && !raw.empty(); ++d) {
      const std::size_t at = random() % raw.size();
      switch (random() % 3) {
        case 0:
          raw[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
          break;
        case 1:
          raw[at] = static_cast<std::uint8_t>(random());
          break;
        default:
          raw.resize(at);
          break;
      }
    }
    if (random() % 4 == 0) raw.insert(raw.end(), {1, 2, 3});
    ExpectZlibsVerdict(raw, "stream " + std::to_string(i), random);
  }
}

}  // namespace
