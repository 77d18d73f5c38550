// The scan for zlib streams inside other bytes: a table of containers, each scanned on one
// thread and on several with pieces cut small (so that streams cross the cuts), with the
// streams it holds, restored by zlib from their offsets; and a scan that agrees with zlib
// tried at every offset.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec/format/ZlibScan.h"
#include "codec/pipelines/ParallelScan.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;

// `plain` as zlib's deflateInit2 makes it, with `dictionary` set first when given.
Bytes Deflated(const Bytes& plain, int level, int windowBits = 15, const Bytes& dictionary = {}) {
  return ZlibDeflated(plain, {.level = level, .windowBits = windowBits}, dictionary);
}

// What zlib's inflate makes of the bytes from `offset` on, fed one byte at a time: the
// restored bytes, whether the stream ended whole, and the offset of the byte it failed on
// (the input's end when it ran out).
struct ZlibVerdict {
  Bytes restored;
  bool whole = false;
  std::int64_t end = 0;       // past the stream, when whole
  std::int64_t failedAt = 0;  // otherwise
};
ZlibVerdict InflateOneByOne(const Bytes& bytes, std::size_t offset) {
  ZlibVerdict verdict;
  z_stream stream{};
  inflateInit(&stream);
  std::uint8_t out[65536];
  std::size_t at = offset;
  for (; at < bytes.size(); ++at) {
    stream.next_in = const_cast<Bytef*>(&bytes[at]);
    stream.avail_in = 1;
    int code = Z_OK;
    do {
      stream.next_out = out;
      stream.avail_out = sizeof out;
      code = inflate(&stream, Z_NO_FLUSH);
      verdict.restored.insert(verdict.restored.end(), out, out + (sizeof out - stream.avail_out));
    } while (code == Z_OK && stream.avail_out == 0);
    if (code == Z_STREAM_END) {
      verdict.whole = true;
      verdict.end = static_cast<std::int64_t>(at + 1);
      break;
    }
    if (code != Z_OK && code != Z_BUF_ERROR) break;
  }
  verdict.failedAt = static_cast<std::int64_t>(at);
  inflateEnd(&stream);
  return verdict;
}

// A container being put together, with the offsets of what it holds.
struct Container {
  Bytes bytes;
  std::size_t Add(const Bytes& part) {
    const std::size_t at = bytes.size();
    bytes.insert(bytes.end(), part.begin(), part.end());
    return at;
  }
};

struct Expected {
  std::int64_t offset;
  Bytes restored;  // whole streams
};
struct ExpectedBroken {
  std::int64_t offset;
  std::string verdict;
  std::int64_t at;
  std::int64_t restored;
};
struct Case {
  std::string name;
  Bytes bytes;
  std::vector<Expected> whole;
  std::vector<ExpectedBroken> broken;  // besides the whole ones, when broken ones are kept
};

Bytes Text(std::size_t size, std::uint32_t seed) {
  return TextLike(size, seed);
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  std::mt19937 random(38);
  {
    Case row{"streams of every level and window among random and text bytes", {}, {}, {}};
    Container c;
    for (int level = 0; level <= 9; ++level) {
      const int windowBits = 9 + level % 7;
      c.Add(level % 2 ? Random(1 + random() % 9000, level) : Text(1 + random() % 9000, level));
      const Bytes plain = Text(2000 + random() % 30000, 100 + level);
      row.whole.push_back(
          {static_cast<std::int64_t>(c.Add(Deflated(plain, level, windowBits))), plain});
    }
    c.Add(Random(777, 5));
    row.bytes = c.bytes;
    cases.push_back(row);
  }
  {
    Case row{"streams back to back, the empty stream among them", {}, {}, {}};
    Container c;
    for (std::uint32_t i = 0; i < 5; ++i) {
      const Bytes plain = i == 2 ? Bytes{} : Text(3000 * (i + 1), i);
      row.whole.push_back({static_cast<std::int64_t>(c.Add(Deflated(plain, 6))), plain});
    }
    row.bytes = c.bytes;
    cases.push_back(row);
  }
  {
    Case row{"a stream cut by the file's end", {}, {}, {}};
    Container c;
    c.Add(Random(5000, 1));
    const Bytes plain = Text(60000, 2);
    const Bytes stream = Deflated(plain, 9);
    const Bytes cut(stream.begin(),
                    stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
    const auto offset = static_cast<std::int64_t>(c.Add(cut));
    row.bytes = c.bytes;
    const ZlibVerdict zlib = InflateOneByOne(row.bytes, static_cast<std::size_t>(offset));
    row.broken.push_back({offset, "unexpected end of data",
                          static_cast<std::int64_t>(row.bytes.size()),
                          static_cast<std::int64_t>(zlib.restored.size())});
    cases.push_back(row);
  }
  {
    Case row{"headers that pass the check but start no stream", {}, {}, {}};
    Container c;
    for (const char* header : {"789c", "7801", "78da", "785e", "081d", "7820", "48c7"}) {
      c.Add(FromHex(header));
      c.Add(Random(300, header[1]));
      c.Add(FromHex(header));
      c.Add(Text(300, header[2]));
    }
    // A stored block whose lengths do not check, and a fixed block whose first symbol reaches
    // back before the first byte.
    c.Add(FromHex("789c010500fbff68656c6c6f"));
    c.Add(FromHex("789c020100000000"));
    row.bytes = c.bytes;
    cases.push_back(row);
  }
  {
    Case row{"a stream made with a preset dictionary", {}, {}, {}};
    Container c;
    c.Add(Text(3000, 7));
    const Bytes dictionary = Text(2000, 8);
    const Bytes stream = Deflated(Text(20000, 8), 6, 15, dictionary);
    const auto offset = static_cast<std::int64_t>(c.Add(stream));
    c.Add(Random(100, 9));
    row.bytes = c.bytes;
    row.broken.push_back({offset, "need dictionary", offset + 6, 0});
    cases.push_back(row);
  }
  {
    Case row{"a stream damaged part-way, beside a whole one", {}, {}, {}};
    Container c;
    c.Add(Random(1000, 3));
    const Bytes plain = Text(80000, 4);
    Bytes damaged = Deflated(plain, 6);
    for (std::size_t i = 0; i < 64; ++i) damaged[damaged.size() / 3 + i] ^= 0xA5;
    const auto offset = static_cast<std::int64_t>(c.Add(damaged));
    c.Add(Random(1000, 5));
    const Bytes wholePlain = Text(5000, 6);
    row.whole.push_back({static_cast<std::int64_t>(c.Add(Deflated(wholePlain, 1))), wholePlain});
    row.bytes = c.bytes;
    const ZlibVerdict zlib = InflateOneByOne(row.bytes, static_cast<std::size_t>(offset));
    EXPECT_FALSE(zlib.whole);
    row.broken.push_back(
        {offset, "data error", zlib.failedAt, static_cast<std::int64_t>(zlib.restored.size())});
    cases.push_back(row);
  }
  {
    Case row{"a stream whose Adler-32 is wrong", {}, {}, {}};
    Container c;
    c.Add(Text(100, 3));
    const Bytes plain = Text(30000, 5);
    Bytes stream = Deflated(plain, 9);
    stream.back() ^= 1;
    const auto offset = static_cast<std::int64_t>(c.Add(stream));
    row.bytes = c.bytes;
    row.broken.push_back({offset, "data error",
                          offset + static_cast<std::int64_t>(stream.size()) - 1,
                          static_cast<std::int64_t>(plain.size())});
    cases.push_back(row);
  }
  {
    // A stored stream holding a stream: its bytes are the outer one's, so only that is found.
    // Then B, a stream that starts inside A's stored bytes and reaches past A's end: the piece
    // after a cut between A's start and B's finds B, which one scan from the start never sees; it
    // steps over S, which lies inside B but after A, and which that scan does find.
    Case row{
        "streams inside streams, one reaching past the end of the stream it starts in", {}, {}, {}};
    Container c;
    c.Add(Random(4090, 11));
    const Bytes innerPlain = Text(3000, 12);
    const Bytes outerPlain = Concat({Text(500, 13), Deflated(innerPlain, 9), Text(500, 14)});
    row.whole.push_back({static_cast<std::int64_t>(c.Add(Deflated(outerPlain, 0))), outerPlain});

    const Bytes sPlain = Text(4000, 15);
    const Bytes s = Deflated(sPlain, 6);
    const Bytes before = Random(40, 16);
    const Bytes after = Random(30, 17);
    const std::size_t bContent = before.size() + 4 + 100 + s.size() + after.size();
    // B: 78 01, one final stored block of bContent bytes; its first bytes sit in A.
    const Bytes bHeader = {0x78,
                           0x01,
                           0x01,
                           static_cast<std::uint8_t>(bContent),
                           static_cast<std::uint8_t>(bContent >> 8),
                           static_cast<std::uint8_t>(~bContent),
                           static_cast<std::uint8_t>(~bContent >> 8)};
    const Bytes aPlain = Concat({bHeader, before});
    // A starts 3 bytes before a cut of the 4 KiB pieces, B after it.
    c.Add(Random(4096 + 4093 - c.bytes.size() % 4096, 20));
    const Bytes a = Deflated(aPlain, 0);
    const auto aOffset = static_cast<std::int64_t>(c.Add(a));
    row.whole.push_back({aOffset, aPlain});
    const Bytes gap = Random(100, 18);
    c.Add(gap);
    const auto sOffset = static_cast<std::int64_t>(c.Add(s));
    row.whole.push_back({sOffset, sPlain});
    c.Add(after);
    // B's content: `before`, A's Adler-32, the gap, S, `after`.
    const Bytes bStored = Concat({before, Bytes(a.end() - 4, a.end()), gap, s, after});
    const uLong bAdler = adler32(1, bStored.data(), static_cast<uInt>(bStored.size()));
    c.Add({static_cast<std::uint8_t>(bAdler >> 24), static_cast<std::uint8_t>(bAdler >> 16),
           static_cast<std::uint8_t>(bAdler >> 8), static_cast<std::uint8_t>(bAdler)});
    c.Add(Random(5000, 19));
    row.bytes = c.bytes;
    // B is a stream indeed, the one the pieces must not keep.
    EXPECT_TRUE(InflateOneByOne(row.bytes, static_cast<std::size_t>(aOffset) + 7).whole);
    cases.push_back(row);
  }
  return cases;
}

std::vector<codec::ZlibStreamFacts> Scan(const Bytes& bytes, bool keepBroken, unsigned threads,
                                         std::int64_t pieceSize) {
  const codec::BytesAt input(bytes);
  std::vector<codec::ZlibStreamFacts> found;
  codec::ScanForZlibStreams(
      input, keepBroken, threads,
      [&](const codec::ZlibStreamFacts& facts) { found.push_back(facts); }, nullptr, pieceSize);
  return found;
}

struct Split {
  unsigned threads;
  std::int64_t pieceSize;
};
constexpr Split kSplits[] = {{1, codec::kScanPieceSize}, {4, 4096}, {3, 7000}, {16, 1 << 16}};

TEST(ZlibScan, FindsEachContainersStreamsOnceHoweverItIsCut) {
  for (const Case& row : Cases()) {
    for (const Split split : kSplits) {
      SCOPED_TRACE(row.name + ", " + std::to_string(split.threads) + " threads, pieces of " +
                   std::to_string(split.pieceSize));
      const std::vector<codec::ZlibStreamFacts> found =
          Scan(row.bytes, false, split.threads, split.pieceSize);
      ASSERT_EQ(found.size(), row.whole.size());
      for (std::size_t i = 0; i < found.size(); ++i) {
        const codec::ZlibStreamFacts& facts = found[i];
        EXPECT_EQ(facts.offset, row.whole[i].offset);
        EXPECT_TRUE(facts.Whole());
        EXPECT_TRUE(facts.adlerOk);
        EXPECT_EQ(facts.restored, static_cast<std::int64_t>(row.whole[i].restored.size()));
        const ZlibVerdict zlib = InflateOneByOne(row.bytes, static_cast<std::size_t>(facts.offset));
        EXPECT_TRUE(zlib.whole);
        EXPECT_EQ(zlib.restored, row.whole[i].restored);
        EXPECT_EQ(facts.End(), zlib.end);
      }

      const std::vector<codec::ZlibStreamFacts> all =
          Scan(row.bytes, true, split.threads, split.pieceSize);
      std::vector<codec::ZlibStreamFacts> broken;
      std::copy_if(all.begin(), all.end(), std::back_inserter(broken),
                   [](const codec::ZlibStreamFacts& facts) { return !facts.Whole(); });
      EXPECT_EQ(all.size() - broken.size(), row.whole.size());
      ASSERT_EQ(broken.size(), row.broken.size());
      for (std::size_t i = 0; i < broken.size(); ++i) {
        EXPECT_EQ(broken[i].offset, row.broken[i].offset);
        if (row.broken[i].verdict == "need dictionary") {
          // Not decoded, so not damaged: it wants what the file does not hold.
          EXPECT_TRUE(broken[i].dictionary.has_value());
          EXPECT_FALSE(broken[i].damage.has_value());
          continue;
        }
        ASSERT_TRUE(broken[i].damage.has_value());
        EXPECT_EQ(broken[i].damage->Verdict(), row.broken[i].verdict);
        EXPECT_EQ(broken[i].damage->at, row.broken[i].at);
        EXPECT_EQ(broken[i].damage->restored, row.broken[i].restored);
      }
    }
  }
}

TEST(ZlibScan, BrokenStreamsCarryWhatTheirHeaderAndTrailerSay) {
  const Bytes dictionary = Text(2000, 8);
  Bytes wrongAdler = Deflated(Text(30000, 5), 9);
  wrongAdler.back() ^= 1;
  const Bytes container = Concat(
      {Random(50, 1), Deflated(Text(20000, 8), 6, 15, dictionary), Random(50, 2), wrongAdler});
  const std::vector<codec::ZlibStreamFacts> found = Scan(container, true, 1, codec::kScanPieceSize);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].dictionary,
            adler32(1, dictionary.data(), static_cast<uInt>(dictionary.size())));
  // Followed to its end without the dictionary: the Adler-32 after it is there, unjudged.
  EXPECT_EQ(found[0].End(),
            50 + static_cast<std::int64_t>(container.size() - 100 - wrongAdler.size()));
  EXPECT_TRUE(found[0].adler32.has_value());
  EXPECT_FALSE(found[0].adlerOk);
  EXPECT_FALSE(found[1].dictionary.has_value());
  const Bytes tail(wrongAdler.end() - 4, wrongAdler.end());
  EXPECT_EQ(found[1].adler32,
            (std::uint32_t{tail[0]} << 24) | (tail[1] << 16) | (tail[2] << 8) | tail[3]);
  EXPECT_FALSE(found[1].adlerOk);
  EXPECT_EQ(found[1].End(), static_cast<std::int64_t>(container.size()));
  EXPECT_EQ(std::string(codec::LevelHintName(found[1].Hint())), "max");
  EXPECT_EQ(found[1].WindowBits(), 15);
}

// The reference: zlib's inflate tried at every offset, each stream it restores whole skipped.
std::vector<std::pair<std::int64_t, std::int64_t>> EveryOffsetTried(const Bytes& bytes) {
  std::vector<std::pair<std::int64_t, std::int64_t>> streams;
  z_stream stream{};
  inflateInit(&stream);
  std::vector<std::uint8_t> out(1 << 16);
  for (std::size_t offset = 0; offset < bytes.size();) {
    inflateReset(&stream);
    stream.next_in = const_cast<Bytef*>(bytes.data() + offset);
    stream.avail_in = static_cast<uInt>(bytes.size() - offset);
    int code = Z_OK;
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      code = inflate(&stream, Z_NO_FLUSH);
    } while (code == Z_OK);
    if (code == Z_STREAM_END) {
      const std::size_t end = bytes.size() - stream.avail_in;
      streams.emplace_back(offset, end);
      offset = end;
    } else {
      ++offset;
    }
  }
  inflateEnd(&stream);
  return streams;
}

TEST(ZlibScan, AgreesWithZlibTriedAtEveryOffset) {
  std::mt19937 random(1950);
  Container c;
  for (int i = 0; i < 60; ++i) {
    switch (random() % 3) {
      case 0:
        c.Add(Random(1 + random() % 20000, random()));
        break;
      case 1:
        c.Add(Text(1 + random() % 20000, random()));
        break;
      default:
        c.Add(Deflated(
            random() % 4 ? Text(random() % 40000, random()) : Random(random() % 5000, random()),
            static_cast<int>(random() % 10), 9 + static_cast<int>(random() % 7)));
    }
  }
  const auto reference = EveryOffsetTried(c.bytes);
  ASSERT_GT(reference.size(), 10u);
  for (const Split split : kSplits) {
    std::vector<std::pair<std::int64_t, std::int64_t>> found;
    for (const auto& facts : Scan(c.bytes, false, split.threads, split.pieceSize)) {
      found.emplace_back(facts.offset, facts.End());
    }
    EXPECT_EQ(found, reference) << split.threads << " threads, pieces of " << split.pieceSize;
  }
}

}  // namespace
