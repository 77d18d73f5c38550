// What a file holds, told by the format layer: the kinds, the zlib header's fields, where a
// stream ends and what follows, and where a damaged stream breaks, checked against zlib's own
// stopping point found by feeding zlib the bytes one at a time.
#include "codec/format/StreamFacts.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace {

using codec::ExamineStream;
using codec::StreamFacts;
using codec::StreamKind;
using testing_support::Bytes;
using testing_support::Concat;
using testing_support::FromHex;
using testing_support::TextLike;

// `plain` through zlib's deflate with `windowBits` (31: gzip) in one call.
Bytes Deflated(const Bytes& plain, int windowBits, int level = 6) {
  return testing_support::ZlibDeflated(plain, {.level = level, .windowBits = windowBits});
}

// Where zlib itself stops on `input` from `start` (inflate set up with `windowBits`), fed
// one byte at a time: the offset of the byte it fails on (none when it reaches the stream's
// end or the input's), and what the bytes before that one restore to.
struct ZlibStop {
  std::optional<std::int64_t> failsAt;
  bool ends = false;  // reached the stream's end; neither this nor failsAt: ran out of input
  std::int64_t restoredBefore = 0;
};
ZlibStop StopOfZlib(const Bytes& input, std::size_t start, int windowBits) {
  z_stream stream{};
  inflateInit2(&stream, windowBits);
  Bytes out(1 << 16);
  ZlibStop stop;
  std::int64_t produced = 0;
  for (std::size_t at = start; at < input.size(); ++at) {
    stream.next_in = const_cast<std::uint8_t*>(&input[at]);
    stream.avail_in = 1;
    const std::int64_t before = produced;
    int code = Z_OK;
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      code = inflate(&stream, Z_NO_FLUSH);
      produced += static_cast<std::int64_t>(out.size() - stream.avail_out);
    } while (code == Z_OK && stream.avail_out == 0);
    if (code == Z_STREAM_END) {
      stop.ends = true;
      break;
    }
    if (code != Z_OK && code != Z_BUF_ERROR) {
      stop.failsAt = static_cast<std::int64_t>(at);
      stop.restoredBefore = before;
      break;
    }
    stop.restoredBefore = produced;
  }
  inflateEnd(&stream);
  return stop;
}

TEST(StreamFacts, TellsEachKindFromItsFirstBytes) {
  const Bytes text = TextLike(5000);
  const Bytes zlib = Deflated(text, 15);
  const struct {
    const char* name;
    Bytes bytes;
    StreamKind kind;
  } cases[] = {
      {"zlib", zlib, StreamKind::kZlib},
      {"gzip", Deflated(text, 31), StreamKind::kGzip},
      {"zip member", Concat({FromHex("504b0304140000000800"), zlib}), StreamKind::kZip},
      {"empty zip", FromHex("504b0506000000000000000000000000000000000000"), StreamKind::kZip},
      {"raw deflate", Deflated(text, -15), StreamKind::kRawDeflate},
      {"empty", Bytes{}, StreamKind::kEmpty},
      {"text", text, StreamKind::kUnknown},
      // "(S" is a zlib header's check by chance (a 1 KiB window); the text after it is no
      // deflate data.
      {"text that reads as a header", Concat({FromHex("2853"), text}), StreamKind::kUnknown},
      {"one byte", FromHex("78"), StreamKind::kUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExamineStream(c.bytes).kind, c.kind) << c.name;
  }
}

TEST(StreamFacts, ZlibStreamsHeaderEndAndTrailingBytes) {
  const Bytes text = TextLike(70000);
  const Bytes stream = Deflated(text, 15, 9);
  const Bytes file = Concat({FromHex("00112233"), stream, Bytes(412, 'x')});
  const StreamFacts facts = ExamineStream(file, 4);
  ASSERT_EQ(facts.kind, StreamKind::kZlib);
  ASSERT_TRUE(facts.header);
  EXPECT_EQ(facts.header->bytes[0], 0x78);
  EXPECT_EQ(facts.header->bytes[1], 0xDA);
  EXPECT_EQ(facts.header->WindowBytes(), 32768);
  EXPECT_EQ(facts.header->levelHint, codec::LevelHint::kMax);
  EXPECT_FALSE(facts.header->needsDictionary);
  EXPECT_EQ(facts.end, 4 + static_cast<std::int64_t>(stream.size()));
  EXPECT_EQ(facts.compressed, static_cast<std::int64_t>(stream.size()));
  EXPECT_EQ(facts.restored, static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(facts.trailing, 412);
  EXPECT_EQ(facts.adler32, adler32(1, text.data(), static_cast<uInt>(text.size())));
  EXPECT_EQ(facts.adler32Ok, true);
  EXPECT_FALSE(facts.damage);
  EXPECT_TRUE(facts.Intact());
}

TEST(StreamFacts, HeaderFieldsOfOtherWindowsLevelsAndADictionary) {
  const Bytes text = TextLike(3000);
  const struct {
    int windowBits;
    int level;
    codec::LevelHint hint;
  } cases[] = {
      {9, 1, codec::LevelHint::kFastest},
      {12, 4, codec::LevelHint::kFast},
      {15, 6, codec::LevelHint::kDefault},
      {10, 9, codec::LevelHint::kMax},
  };
  for (const auto& c : cases) {
    const StreamFacts facts = ExamineStream(Deflated(text, c.windowBits, c.level));
    ASSERT_EQ(facts.kind, StreamKind::kZlib) << c.windowBits;
    EXPECT_EQ(facts.header->windowBits, c.windowBits);
    EXPECT_EQ(facts.header->levelHint, c.hint) << c.level;
    EXPECT_EQ(facts.restored, static_cast<std::int64_t>(text.size()));
  }

  const std::string dictionary = "the words that the text keeps using";
  const Bytes withDictionary = testing_support::ZlibDeflated(
      text, {.level = 6}, Bytes(dictionary.begin(), dictionary.end()));
  const StreamFacts facts = ExamineStream(withDictionary);
  ASSERT_EQ(facts.kind, StreamKind::kZlib);
  EXPECT_TRUE(facts.header->needsDictionary);
  EXPECT_EQ(facts.header->dictionary, adler32(1, reinterpret_cast<const Bytef*>(dictionary.data()),
                                              static_cast<uInt>(dictionary.size())));
  EXPECT_FALSE(facts.end);
  EXPECT_FALSE(facts.damage);
}

// Damage at known offsets, in the deflate data, the header's neighbourhood and the Adler-32:
// where zlib fed one byte at a time fails is where the facts say, with the bytes restored
// before it; a cut stream breaks at the input's end.
TEST(StreamFacts, DamageWhereZlibItselfStops) {
  const Bytes text = TextLike(600000, 7);
  const Bytes stream = Deflated(text, 15);
  const std::size_t offsets[] = {2,
                                 3,
                                 40,
                                 1000,
                                 stream.size() / 2,
                                 stream.size() - 9,
                                 stream.size() - 5,
                                 stream.size() - 3,
                                 stream.size() - 1};
  for (const std::size_t offset : offsets) {
    for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes damaged = stream;
      damaged[offset] ^= flip;
      const ZlibStop zlib = StopOfZlib(damaged, 0, 15);
      const StreamFacts facts = ExamineStream(damaged);
      ASSERT_EQ(facts.kind, StreamKind::kZlib);
      const std::string where =
          "damaged at " + std::to_string(offset) + " ^ " + std::to_string(flip);
      // A flip of a match's distance to a place with the same bytes leaves the stream intact
      // (a flip that changes the bytes fails the Adler-32).
      if (zlib.ends) {
        EXPECT_TRUE(facts.Intact()) << where;
        continue;
      }
      ASSERT_TRUE(facts.damage) << where;
      // A flip can also make the data run on past the input's end: then it is cut short.
      EXPECT_EQ(facts.damage->cut, !zlib.failsAt) << where;
      EXPECT_EQ(facts.damage->at, zlib.failsAt.value_or(damaged.size())) << where;
      EXPECT_EQ(facts.damage->restored, zlib.restoredBefore) << where;
      if (!zlib.failsAt) continue;
      EXPECT_EQ(facts.damage->Verdict(), "data error");
      EXPECT_FALSE(facts.Intact());
      if (offset >= stream.size() - 4) {
        EXPECT_TRUE(facts.damage->badChecksum);
        EXPECT_EQ(facts.adler32Ok, false);
        EXPECT_EQ(facts.restored, static_cast<std::int64_t>(text.size()));
      }
    }
  }
  for (const std::size_t length :
       {std::size_t{2}, std::size_t{100}, stream.size() / 3, stream.size() - 1}) {
    const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
    const ZlibStop zlib = StopOfZlib(cut, 0, 15);
    ASSERT_FALSE(zlib.failsAt || zlib.ends);
    const StreamFacts facts = ExamineStream(cut);
    ASSERT_TRUE(facts.damage) << length;
    EXPECT_TRUE(facts.damage->cut);
    EXPECT_EQ(facts.damage->at, static_cast<std::int64_t>(length));
    EXPECT_EQ(facts.damage->restored, zlib.restoredBefore) << length;
    EXPECT_EQ(facts.damage->Verdict(), "unexpected end of data");
  }
}

TEST(StreamFacts, GzipAndRawDeflateEndAndTrailingBytes) {
  const Bytes text = TextLike(90000);
  const Bytes gzip = Deflated(text, 31);
  const StreamFacts gz = ExamineStream(Concat({gzip, Bytes(10, 0)}));
  EXPECT_EQ(gz.kind, StreamKind::kGzip);
  EXPECT_EQ(gz.end, static_cast<std::int64_t>(gzip.size()));
  EXPECT_EQ(gz.trailing, 10);
  EXPECT_EQ(gz.restored, static_cast<std::int64_t>(text.size()));
  EXPECT_FALSE(gz.header);
  EXPECT_FALSE(gz.adler32);

  const Bytes raw = Deflated(text, -15);
  const StreamFacts facts = ExamineStream(Concat({raw, Bytes(3, 'z')}));
  EXPECT_EQ(facts.kind, StreamKind::kRawDeflate);
  EXPECT_EQ(facts.end, static_cast<std::int64_t>(raw.size()));
  EXPECT_EQ(facts.trailing, 3);
  EXPECT_EQ(facts.restored, static_cast<std::int64_t>(text.size()));
  EXPECT_TRUE(facts.Intact());
}

}  // namespace
