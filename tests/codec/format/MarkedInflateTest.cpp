// The decoder with marks and the block finder against zlib: on streams of many settings, the
// decode from the start gives zlib's bytes, the decode from each block start zlib reports gives
// its bytes once the marks are replaced, and every start found is one of zlib's; on the edge
// streams, the decode from the start ends where zlib's does and nowhere zlib refuses.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/Stream.h"
#include "codec/engines/IsalInflate.h"
#include "codec/format/MarkedInflate.h"
#include "tests/support/EdgeStreams.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;
using codec::MarkedDecode;
using codec::MarkedSymbol;

// A block start as zlib's inflate reports it: its bit in the data, the bytes produced before
// it, and its first three bits (final, type).
struct BlockStart {
  std::uint64_t bit;
  std::size_t produced;
  unsigned header;
};

// Every block start of raw deflate data that zlib restores whole, from zlib's inflate stopping
// after each block (Z_BLOCK).
std::vector<BlockStart> ZlibBlockStarts(const Bytes& raw) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  stream.next_in = const_cast<std::uint8_t*>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  Bytes output(64 << 20);
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  std::vector<BlockStart> starts = {{0, 0, 0}};
  for (;;) {
    const int code = inflate(&stream, Z_BLOCK);
    if (code == Z_STREAM_END) break;
    EXPECT_EQ(code, Z_OK);
    if (code != Z_OK) break;
    if ((stream.data_type & 128) != 0 && (stream.data_type & 64) == 0) {
      const std::uint64_t bit = std::uint64_t{stream.total_in} * 8 - (stream.data_type & 7);
      if (bit != starts.back().bit) starts.push_back({bit, stream.total_out, 0});
    }
  }
  inflateEnd(&stream);
  for (BlockStart& start : starts) {
    start.header =
        (raw[start.bit / 8] | (start.bit / 8 + 1 < raw.size() ? raw[start.bit / 8 + 1] << 8 : 0)) >>
            (start.bit % 8) &
        7;
  }
  return starts;
}

codec::MarkedDecodeRequest Request(std::span<const std::uint8_t> data, std::uint64_t startBit = 0,
                                   std::span<const std::uint64_t> stops = {}) {
  codec::MarkedDecodeRequest request;
  request.data = data;
  request.startBit = startBit;
  request.stops = stops;
  return request;
}

Bytes Resolved(const std::vector<MarkedSymbol>& symbols, std::size_t count, const Bytes& plain,
               std::size_t before) {
  std::array<std::uint8_t, codec::kMarkWindowSize> window{};
  const std::size_t kept = std::min(before, codec::kMarkWindowSize);
  std::copy(plain.begin() + static_cast<std::ptrdiff_t>(before - kept),
            plain.begin() + static_cast<std::ptrdiff_t>(before),
            window.end() - static_cast<std::ptrdiff_t>(kept));
  std::vector<MarkedSymbol> copy(symbols.begin(),
                                 symbols.begin() + static_cast<std::ptrdiff_t>(count));
  Bytes bytes(count);
  codec::ResolveMarks(copy, window, bytes.data());
  return bytes;
}

struct Setting {
  std::string what;
  DeflateSetting deflate;
};

std::vector<Setting> Settings() {
  std::vector<Setting> settings = {
      {"level 1", {.level = 1, .windowBits = -15}},
      {"level 6", {.level = 6, .windowBits = -15}},
      {"level 9", {.level = 9, .windowBits = -15}},
      {"level 0 (stored)", {.level = 0, .windowBits = -15}},
      {"filtered", {.level = 6, .windowBits = -15, .strategy = Z_FILTERED}},
      {"Huffman only", {.level = 6, .windowBits = -15, .strategy = Z_HUFFMAN_ONLY}},
      {"run lengths", {.level = 6, .windowBits = -15, .strategy = Z_RLE}},
      {"fixed codes", {.level = 6, .windowBits = -15, .strategy = Z_FIXED}},
      {"memory level 1", {.level = 6, .windowBits = -15, .memLevel = 1}},
      {"memory level 9", {.level = 9, .windowBits = -15, .memLevel = 9}},
  };
  for (int bits = 9; bits <= 14; ++bits) {
    settings.push_back({"window bits " + std::to_string(bits), {.level = 6, .windowBits = -bits}});
  }
  return settings;
}

Bytes Plain() {
  return Concat(
      {TextLike(300 << 10, 3), Random(40 << 10, 4), Bytes(100 << 10, 'z'), TextLike(200 << 10, 5)});
}

TEST(MarkedInflate, DecodesFromEveryBlockStartAsZlibDoes) {
  const Bytes plain = Plain();
  std::vector<MarkedSymbol> symbols(plain.size() + 1);
  for (const Setting& setting : Settings()) {
    const Bytes raw = ZlibDeflated(plain, setting.deflate);
    const std::vector<BlockStart> starts = ZlibBlockStarts(raw);
    ASSERT_GE(starts.size(), 3u) << setting.what;

    const MarkedDecode whole = codec::DecodeMarked(Request(raw), symbols);
    ASSERT_EQ(whole.end, MarkedDecode::End::kFinal) << setting.what;
    EXPECT_EQ(whole.endBit + 7 >= raw.size() * 8 && whole.endBit <= raw.size() * 8, true)
        << setting.what;
    EXPECT_EQ(whole.reach, 0u) << setting.what;
    EXPECT_TRUE(Resolved(symbols, whole.produced, plain, 0) == plain) << setting.what;

    std::vector<std::uint64_t> stops;
    for (const BlockStart& start : starts) stops.push_back(start.bit);
    for (std::size_t i = 1; i < starts.size(); ++i) {
      const std::string what = setting.what + ", block " + std::to_string(i);
      // To the next start but one: the one between is passed over, as a false start is.
      const std::vector<std::uint64_t> after(
          stops.begin() + static_cast<std::ptrdiff_t>(std::min(i + 2, stops.size())), stops.end());
      const MarkedDecode part = codec::DecodeMarked(Request(raw, starts[i].bit, after), symbols);
      const bool last = i + 2 >= starts.size();
      ASSERT_EQ(part.end, last ? MarkedDecode::End::kFinal : MarkedDecode::End::kAtStop) << what;
      const std::size_t end = last ? plain.size() : starts[i + 2].produced;
      ASSERT_EQ(part.produced, end - starts[i].produced) << what;
      EXPECT_LE(part.reach, std::min<std::size_t>(starts[i].produced, 32768)) << what;
      const Bytes expected(plain.begin() + static_cast<std::ptrdiff_t>(starts[i].produced),
                           plain.begin() + static_cast<std::ptrdiff_t>(end));
      EXPECT_TRUE(Resolved(symbols, part.produced, plain, starts[i].produced) == expected) << what;
    }
  }
}

// What restores a block too large for a chunk: measured from each of zlib's block starts, it
// ends at the next one with zlib's bytes counted, and ISA-L, given the bytes before it and the
// start's first bits inside its byte, decodes exactly those bytes.
TEST(MarkedInflate, EachBlockMeasuredToItsEndAndDecodedByIsalFromItsStart) {
  const Bytes plain = Plain();
  for (const Setting& setting : Settings()) {
    const Bytes raw = ZlibDeflated(plain, setting.deflate);
    const std::vector<BlockStart> starts = ZlibBlockStarts(raw);
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const std::string what = setting.what + ", block " + std::to_string(i);
      const bool last = i + 1 == starts.size();
      const std::size_t end = last ? plain.size() : starts[i + 1].produced;
      const MarkedDecode measured = codec::MeasureBlock(raw, starts[i].bit);
      ASSERT_EQ(measured.end, last ? MarkedDecode::End::kFinal : MarkedDecode::End::kAtLimit)
          << what;
      if (!last) {
        EXPECT_EQ(measured.endBit, starts[i + 1].bit) << what;
      }
      EXPECT_EQ(measured.produced, end - starts[i].produced) << what;
      if (!codec::IsalEngineBuilt()) continue;
      codec::IsalInflater isal;
      const std::size_t before = starts[i].produced;
      const std::size_t kept = std::min<std::size_t>(before, 32768);
      isal.Reset({plain.data() + before - kept, kept});
      std::size_t from = static_cast<std::size_t>(starts[i].bit / 8);
      if (starts[i].bit % 8 != 0) {
        isal.Prime(static_cast<std::uint8_t>(raw[from] >> (starts[i].bit % 8)),
                   static_cast<unsigned>(8 - starts[i].bit % 8));
        ++from;
      }
      const std::size_t to = static_cast<std::size_t>((measured.endBit + 7) / 8);
      codec::MemoryStream output;
      Bytes buffer(4096);
      const codec::IsalInflater::Outcome outcome =
          isal.Decode({raw.data() + from, to - from}, buffer, output);
      EXPECT_EQ(outcome,
                last ? codec::IsalInflater::Outcome::kEnd : codec::IsalInflater::Outcome::kMore)
          << what;
      EXPECT_TRUE(output.Bytes() == Bytes(plain.begin() + static_cast<std::ptrdiff_t>(before),
                                          plain.begin() + static_cast<std::ptrdiff_t>(end)))
          << what;
    }
  }
}

TEST(MarkedInflate, StopsAtTheLimitAndWhenFull) {
  const Bytes plain = Plain();
  const Bytes raw = ZlibDeflated(plain, {.level = 6, .windowBits = -15});
  const std::vector<BlockStart> starts = ZlibBlockStarts(raw);
  ASSERT_GE(starts.size(), 4u);
  std::vector<MarkedSymbol> symbols(plain.size());
  codec::MarkedDecodeRequest limit = Request(raw);
  limit.limit = starts[1].bit + 1;
  const MarkedDecode limited = codec::DecodeMarked(limit, symbols);
  EXPECT_EQ(limited.end, MarkedDecode::End::kAtLimit);
  EXPECT_EQ(limited.endBit, starts[2].bit);
  codec::MarkedDecodeRequest soft = Request(raw);
  soft.softMost = 1;
  const MarkedDecode full = codec::DecodeMarked(soft, symbols);
  EXPECT_EQ(full.end, MarkedDecode::End::kFull);
  EXPECT_EQ(full.endBit, starts[1].bit);
  const MarkedDecode overflow = codec::DecodeMarked(Request(raw), {symbols.data(), 1000});
  EXPECT_EQ(overflow.end, MarkedDecode::End::kOverflow);
  // Room for the first block and not the second: the decode ends with the first.
  const MarkedDecode second =
      codec::DecodeMarked(Request(raw), {symbols.data(), starts[1].produced + 10});
  EXPECT_EQ(second.end, MarkedDecode::End::kFull);
  EXPECT_EQ(second.endBit, starts[1].bit);
  EXPECT_EQ(second.produced, starts[1].produced);
  const MarkedDecode shortOne =
      codec::DecodeMarked(Request({raw.data(), raw.size() / 2}, starts[1].bit), symbols);
  EXPECT_EQ(shortOne.end, MarkedDecode::End::kShort);
}

TEST(MarkedInflate, FindsOnlyBlockStartsAndMissesNoDynamicOne) {
  const Bytes plain = Plain();
  for (const Setting& setting : Settings()) {
    const Bytes raw = ZlibDeflated(plain, setting.deflate);
    const std::vector<BlockStart> starts = ZlibBlockStarts(raw);
    std::size_t found = 0;
    for (std::uint64_t from = 1; from < raw.size() * 8; from += 7919) {
      const std::optional<std::uint64_t> start = codec::FindBlockStart(raw, from, raw.size() * 8);
      const auto real = std::find_if(starts.begin(), starts.end(), [&](const BlockStart& s) {
        return s.bit >= from && s.header == 4;
      });
      if (!start) {
        EXPECT_TRUE(real == starts.end()) << setting.what << ", from " << from;
        continue;
      }
      ++found;
      EXPECT_TRUE(std::any_of(
          starts.begin(), starts.end(),
          [&](const BlockStart& s) { return codec::SameBlockStart(raw, s.bit, *start); }))
          << setting.what << ": " << *start << " is no block start";
      if (real != starts.end()) {
        EXPECT_LE(*start, real->bit) << setting.what;
      }
    }
    // Fixed blocks are not looked for (their header is any three bits), nor stored ones
    // before a fixed one.
    if (std::any_of(starts.begin() + 1, starts.end(),
                    [](const BlockStart& s) { return s.header == 4; })) {
      EXPECT_GT(found, 0u) << setting.what;
    }
  }
}

// The edge streams from their start: a decode that reaches the data's end ends where zlib
// does, with zlib's bytes; one zlib refuses or finds cut never does.
TEST(MarkedInflate, EndsWhereZlibDoesOnTheEdgeStreams) {
  std::vector<MarkedSymbol> symbols(1 << 20);
  for (const EdgeStream& edge : EdgeStreams()) {
    Bytes zlibs;
    const std::string verdict = ZlibVerdict(edge.raw, &zlibs);
    const MarkedDecode decode = codec::DecodeMarked(Request(edge.raw), symbols);
    const bool ends = decode.end == MarkedDecode::End::kFinal && decode.reach == 0;
    ASSERT_EQ(ends, verdict.rfind("end ", 0) == 0) << edge.what << ": zlib says " << verdict;
    if (!ends) continue;
    EXPECT_EQ("end " + std::to_string(edge.raw.size() - (decode.endBit + 7) / 8), verdict)
        << edge.what;
    EXPECT_TRUE(Resolved(symbols, decode.produced, {}, 0) == zlibs) << edge.what;
  }
}

}  // namespace
