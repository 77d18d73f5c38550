// Which zlib settings made a stream: over a grid of zlib's own settings the search finds
// settings that reproduce the stream byte for byte (with the stream's window); for streams of
// other encoders (pigz, libdeflate, this program's pieces) it finds none; and its budget
// bounds it.
#include "codec/format/MadeBy.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "codec/ExactZlib.h"
#include "codec/FileCodec.h"
#include "tests/support/TestSupport.h"

#if ZLIBCOMPRESS_TEST_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

using codec::ExamineStream;
using codec::FindMadeBy;
using codec::MadeBySearch;
using codec::ZlibSettings;
using testing_support::Bytes;
using testing_support::Concat;
using testing_support::Random;
using testing_support::TextLike;

// `plain` compressed by zlib at `settings` in one call, as a zlib stream or (raw) bare.
Bytes Compressed(const Bytes& plain, const ZlibSettings& settings, bool raw = false) {
  return testing_support::ZlibDeflated(
      plain, {settings.level, raw ? -settings.windowBits : settings.windowBits, settings.memLevel,
              settings.strategy});
}

std::string Describe(const ZlibSettings& s) {
  return "level " + std::to_string(s.level) + ", memLevel " + std::to_string(s.memLevel) +
         ", window bits " + std::to_string(s.windowBits) + ", " +
         codec::ExactStrategyName(s.strategy);
}

MadeBySearch Search(const Bytes& stream) {
  return FindMadeBy(stream, ExamineStream(stream));
}

// Text and bytes that do not compress, and a long run: several blocks at the small memory
// levels, matches near and far, stored and Huffman blocks.
Bytes Sample() {
  return Concat({TextLike(20000, 3), Random(2000, 4), Bytes(3000, 'a'), TextLike(8000, 5)});
}

TEST(MadeBy, FindsSettingsThatReproduceZlibsOwnStreams) {
  const Bytes plain = Sample();
  for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
    for (const int windowBits : {9, 12, 15}) {
      for (const int memLevel : {1, 8, 9}) {
        for (const int level : {0, 1, 4, 6, 9}) {
          const ZlibSettings made{level, memLevel, windowBits, strategy};
          const Bytes stream = Compressed(plain, made);
          const MadeBySearch search = Search(stream);
          ASSERT_EQ(search.outcome, MadeBySearch::Outcome::kFound) << Describe(made);
          ASSERT_TRUE(search.settings);
          EXPECT_EQ(search.settings->windowBits, windowBits) << Describe(made);
          EXPECT_EQ(Compressed(plain, *search.settings), stream)
              << Describe(made) << " found as " << Describe(*search.settings);
          EXPECT_EQ(search.longestMatch, static_cast<std::int64_t>(stream.size()) - 6);
        }
      }
    }
  }
}

TEST(MadeBy, FindsTheSettingsOfRawDeflateData) {
  const Bytes plain = Sample();
  for (const ZlibSettings made :
       {ZlibSettings{6, 8, 15, Z_DEFAULT_STRATEGY}, ZlibSettings{9, 9, 12, Z_FILTERED},
        ZlibSettings{3, 1, 9, Z_FIXED}}) {
    const Bytes stream = Compressed(plain, made, true);
    const codec::StreamFacts facts = ExamineStream(stream);
    ASSERT_EQ(facts.kind, codec::StreamKind::kRawDeflate);
    const MadeBySearch search = FindMadeBy(stream, facts);
    ASSERT_EQ(search.outcome, MadeBySearch::Outcome::kFound) << Describe(made);
    EXPECT_EQ(Compressed(plain, *search.settings, true), stream) << Describe(made);
  }
}

// Streams no single zlib deflate call writes: pigz's pieces, libdeflate's, this program's.
TEST(MadeBy, FindsNoSettingForOtherEncoders) {
  const Bytes plain = Concat({TextLike(1500000, 8), Random(200000, 9)});
  std::vector<std::pair<std::string, Bytes>> streams;
#ifndef _WIN32
  streams.emplace_back("pigz -z", testing_support::RunFilter("pigz -z -p 2 -c", plain));
#endif
#if ZLIBCOMPRESS_TEST_LIBDEFLATE
  {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    Bytes out(libdeflate_zlib_compress_bound(compressor, plain.size()));
    out.resize(
        libdeflate_zlib_compress(compressor, plain.data(), plain.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    streams.emplace_back("libdeflate", out);
  }
#endif
  testing_support::TempDir dir;
  testing_support::WriteFile(dir / "big", plain);
  codec::CompressFile(dir / "big", dir / "big.zip", codec::TZCompressionLevel::zcDefault);
  streams.emplace_back("this program, Default", testing_support::ReadFile(dir / "big.zip"));
  for (const auto& [name, stream] : streams) {
    const MadeBySearch search = Search(stream);
    EXPECT_EQ(search.outcome, MadeBySearch::Outcome::kNoSetting) << name;
    EXPECT_FALSE(search.settings) << name;
    EXPECT_GT(search.trials, 0) << name;
    // Each trial stopped early, within its first blocks: far less than a whole pass.
    EXPECT_LT(search.bytesTried, search.trials * std::int64_t{1 << 20}) << name;
    // Pieces compressed apart and joined show flush points; libdeflate's one pass none.
    EXPECT_GT(search.blocks, 0) << name;
    if (name == "libdeflate") {
      EXPECT_EQ(search.flushPoints, 0) << name;
    } else {
      EXPECT_GT(search.flushPoints, 0) << name;
    }
  }

  // What this program writes through zlib itself is zlib's: a small file at Default where
  // the build has no libdeflate, and the stored blocks of Fastest.
  testing_support::WriteFile(dir / "small", TextLike(50000));
  codec::CompressFile(dir / "small", dir / "small.zip", codec::TZCompressionLevel::zcDefault);
  const MadeBySearch small = Search(testing_support::ReadFile(dir / "small.zip"));
  if (ZLIBCOMPRESS_TEST_LIBDEFLATE) {
    EXPECT_EQ(small.outcome, MadeBySearch::Outcome::kNoSetting);
  } else {
    ASSERT_EQ(small.outcome, MadeBySearch::Outcome::kFound);
    EXPECT_EQ(small.settings, (ZlibSettings{6, 8, 15, Z_DEFAULT_STRATEGY}));
  }
  codec::CompressFile(dir / "big", dir / "stored.zip", codec::TZCompressionLevel::zcNone);
  const MadeBySearch stored = Search(testing_support::ReadFile(dir / "stored.zip"));
  ASSERT_EQ(stored.outcome, MadeBySearch::Outcome::kFound);
  EXPECT_EQ(stored.settings->level, 0);
}

TEST(MadeBy, TheBudgetStopsTheSearch) {
  const Bytes plain = TextLike(3000000, 11);
  const Bytes stream = Compressed(plain, {6, 8, 15, Z_DEFAULT_STRATEGY});
  const codec::StreamFacts facts = ExamineStream(stream);
  const MadeBySearch search = FindMadeBy(stream, facts, 1 << 20);
  EXPECT_EQ(search.outcome, MadeBySearch::Outcome::kBudgetSpent);
  EXPECT_EQ(search.settings, (ZlibSettings{6, 8, 15, Z_DEFAULT_STRATEGY}));
  EXPECT_LE(search.bytesTried, (1 << 20) + 65535);
  EXPECT_GT(search.longestMatch, 0);
  EXPECT_LT(search.longestMatch, static_cast<std::int64_t>(stream.size()));

  const MadeBySearch whole = FindMadeBy(stream, facts);
  EXPECT_EQ(whole.outcome, MadeBySearch::Outcome::kFound);
  EXPECT_EQ(whole.trials, 1);
}

TEST(MadeBy, NoSearchForStreamsThatDoNotRestoreWhole) {
  Bytes stream = Compressed(TextLike(20000), {6, 8, 15, Z_DEFAULT_STRATEGY});
  stream[stream.size() / 2] ^= 0x55;
  EXPECT_EQ(Search(stream).outcome, MadeBySearch::Outcome::kNotSearched);
  EXPECT_EQ(Search(Bytes(100, 'q')).outcome, MadeBySearch::Outcome::kNotSearched);
}

}  // namespace
