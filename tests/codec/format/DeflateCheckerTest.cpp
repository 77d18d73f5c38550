// DeflateChecker must reach zlib's own verdict on raw deflate data, intact, cut short or
// damaged, whatever the pieces the bytes arrive in: it is what vouches for the faster
// engine's result. A refusal or a wish for more bytes only sends the restore to zlib, but
// held to zlib's exact verdict, a checker that drifts from zlib shows here first.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec/format/DeflateChecker.h"
#include "tests/support/EdgeStreams.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;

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

TEST(DeflateChecker, GivesZlibsVerdictOnEdgeStreams) {
  std::mt19937 random(1);
  for (const EdgeStream& edge : EdgeStreams()) {
    EXPECT_EQ(edge.verdict, ZlibVerdict(edge.raw))
        << edge.what << ": the fixture no longer shows it";
    ExpectZlibsVerdict(edge.raw, edge.what, random);
  }
}

// Block after block, each table built over the last one: codes longer than the first level of
// a table link to a second one, and no link of an earlier table may survive into the next. A
// table's first level is as wide as its longest code, so blocks whose codes are a few bits long
// alternate with blocks of long codes.
TEST(DeflateChecker, FollowsManyBlocksWithLongCodes) {
  std::mt19937 random(3);
  Bytes plain = TextLike(400'000, 9);
  const Bytes noise = Random(100'000, 9);
  plain.insert(plain.begin() + 200'000, noise.begin(), noise.end());
  for (const int level : {1, 6, 9}) {
    ExpectZlibsVerdict(RawDeflate(plain, level, Z_DEFAULT_STRATEGY, 8),
                       "level " + std::to_string(level), random);
  }
  std::vector<Bytes> pieces;
  for (std::uint32_t i = 0; i < 12; ++i) {
    pieces.push_back(TextLike(30'000, i));
    pieces.push_back(Bytes(3'000 + i, static_cast<std::uint8_t>('a' + i % 3)));
    pieces.push_back(Random(2'000, i));
    const std::uint8_t few[] = {'x', 'y', 'z', 'x', 'x', 'y'};
    pieces.push_back(Bytes(few, few + 1 + i % 6));
  }
  for (const int strategy : {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY}) {
    ExpectZlibsVerdict(RawDeflateInPieces(pieces, 6, strategy, 8),
                       "short and long codes in turn, strategy " + std::to_string(strategy),
                       random);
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
