// The restore on every core must give zlib's outcome on every stream cut into pieces by
// whoever wrote it, and take the pieces side by side wherever they prove themselves: one table
// of streams, each also cut and damaged in every piece and followed by trailing bytes; and the
// same for a destination written once (standard output), where no byte zlib would not write
// may be written.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "codec/Errors.h"
#include "codec/engines/IsalInflate.h"
#include "codec/engines/LibdeflatePiece.h"
#include "codec/format/ZlibFrame.h"
#include "codec/pipelines/ParallelDeflate.h"
#include "codec/pipelines/ParallelInflate.h"
#include "codec/pipelines/ZlibStreams.h"
#include "tests/support/EdgeStreams.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;

// Small pieces, so that streams of a few hundred KiB have dozens of them, and a worker's
// output budget that zeros overrun.
// Likewise small chunks for a stream in one piece, whose output zeros overrun too.
constexpr codec::InflateChunkSizes kSmallChunks = {.input = 4 << 10,
                                                   .perThread = 2,
                                                   .softMost = 64 << 10,
                                                   .most = 256 << 10,
                                                   .leastThreads = 2,
                                                   .leastIdleCores = 0,
                                                   .overlap = 16 << 10};
constexpr codec::InflatePieceSizes kSmallPieces = {.minInput = 64,
                                                   .maxInput = 64 << 10,
                                                   .maxOutput = 256 << 10,
                                                   .mostAlone = 512 << 10,
                                                   .chunks = kSmallChunks};

struct Outcome {
  Bytes output;
  std::size_t leftOver = 0;
  std::string error;
};

Outcome Decode(const std::function<std::size_t(codec::MemoryStream&, codec::MemoryStream&)>& decode,
               const Bytes& input) {
  codec::MemoryStream source(input), destination;
  Outcome outcome;
  try {
    outcome.leftOver = decode(source, destination);
  } catch (const codec::EZDecompressionError& e) {
    outcome.error = e.what();
    return outcome;
  }
  outcome.output = destination.Bytes();
  return outcome;
}

// What zlib's inflate produces from the whole of `input` (a zlib stream) up to its end or the
// first error it finds: every byte a decoder may have written before it fails.
Bytes ZlibUpToItsVerdict(const Bytes& input) {
  z_stream stream{};
  inflateInit(&stream);
  stream.next_in = const_cast<std::uint8_t*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  Bytes output;
  std::uint8_t buffer[1 << 16];
  for (int code = Z_OK; code == Z_OK;) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    code = inflate(&stream, Z_NO_FLUSH);
    output.insert(output.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    if (code == Z_BUF_ERROR && stream.avail_out == 0) code = Z_OK;
  }
  inflateEnd(&stream);
  return output;
}

// The restore for a destination written once, on `input`: zlib's outcome, and whatever it
// writes before a failure is zlib's own.
void ExpectZlibsOutcomeWrittenOnce(const Bytes& input, const Outcome& zlib,
                                   const std::string& what) {
  codec::MemoryStream source(input), written;
  std::string error;
  std::size_t leftOver = 0;
  try {
    leftOver = codec::ParallelInflateOnce(source, written, 3, kSmallPieces);
  } catch (const codec::EZDecompressionError& e) {
    error = e.what();
  }
  EXPECT_EQ(zlib.error, error) << what << ", written once";
  if (zlib.error.empty()) {
    EXPECT_EQ(zlib.leftOver, leftOver) << what << ", written once";
    EXPECT_TRUE(zlib.output == written.Bytes()) << what << ", written once: the bytes differ";
    return;
  }
  const Bytes zlibs = ZlibUpToItsVerdict(input);
  EXPECT_LE(written.Bytes().size(), zlibs.size()) << what << ", written once";
  EXPECT_TRUE(std::equal(written.Bytes().begin(),
                         written.Bytes().begin() + static_cast<std::ptrdiff_t>(std::min(
                                                       written.Bytes().size(), zlibs.size())),
                         zlibs.begin()))
      << what << ", written once: bytes zlib never wrote";
}

// zlib's outcome and the parallel one on `input`, also for a destination written once;
// returns how the parallel one went.
codec::InflateReport ExpectZlibsOutcome(const Bytes& input, const std::string& what) {
  const Outcome zlib = Decode(
      [](auto& source, auto& destination) { return codec::InflateStream(source, destination); },
      input);
  codec::InflateReport report;
  const Outcome ours = Decode(
      [&report](auto& source, auto& destination) {
        return codec::ParallelInflateStream(source, destination, 3, kSmallPieces, &report);
      },
      input);
  EXPECT_EQ(zlib.error, ours.error) << what;
  if (zlib.error.empty()) {
    EXPECT_EQ(zlib.leftOver, ours.leftOver) << what;
    EXPECT_TRUE(zlib.output == ours.output) << what << ": the restored bytes differ";
  }
  ExpectZlibsOutcomeWrittenOnce(input, zlib, what);
  return report;
}

Bytes ZlibFramed(const Bytes& raw, const Bytes& plain) {
  const auto header = codec::ZlibHeaderBytes(6);
  const auto trailer =
      codec::AdlerTrailerBytes(static_cast<std::uint32_t>(adler32(1, plain.data(), plain.size())));
  return Concat({Bytes(header.begin(), header.end()), raw, Bytes(trailer.begin(), trailer.end())});
}

// `plain` as raw deflate data at `level` on its own (a fresh deflate: no reach into whatever
// comes before) ended by a full flush: no final block, the data ending on a byte boundary.
Bytes FlushedPiece(const Bytes& plain, int level) {
  z_stream stream{};
  deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  Bytes output(deflateBound(&stream, static_cast<uLong>(plain.size())) + 16);
  stream.next_in = const_cast<std::uint8_t*>(plain.data());
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  EXPECT_EQ(deflate(&stream, Z_FULL_FLUSH), Z_OK);
  output.resize(stream.total_out);
  deflateEnd(&stream);
  return output;
}

// Raw deflate data of `pieces`, each a FlushedPiece at `level` but the last, finished.
Bytes IndependentPieces(const std::vector<Bytes>& pieces, int level = 6) {
  Bytes raw;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const Bytes piece = FlushedPiece(pieces[i], level);
    raw.insert(raw.end(), piece.begin(), piece.end());
  }
  const Bytes last = RawDeflate(pieces.back(), level, Z_DEFAULT_STRATEGY);
  raw.insert(raw.end(), last.begin(), last.end());
  return raw;
}

Bytes Joined(const std::vector<Bytes>& pieces) {
  Bytes all;
  for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

// A dynamic block whose codes are 'A' = 0, the end of the block 10, 'B' 110 and 'C' 111, with
// a run of 'A's that makes two whole zero bytes and a run of 'C's the two FF bytes after them:
// a false 00 00 FF FF in the middle of a Huffman block. Ended by a sync flush; `plain` gets
// what it stands for.
Bytes FalseFlushInsideAHuffmanBlock(Bytes& plain) {
  BitWriter writer;
  writer.Bits(0, 1);   // not the final block
  writer.Bits(2, 2);   // dynamic
  writer.Bits(0, 5);   // 257 literal/length codes
  writer.Bits(0, 5);   // 1 distance code
  writer.Bits(15, 4);  // 19 code-length codes
  // The code-length code: lengths 0 to 12 in four bits (codes 0000 to 1100), the rest in
  // five (11010 to 11111): complete.
  constexpr unsigned kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                   11, 4,  12, 3, 13, 2, 14, 1, 15};
  for (const unsigned symbol : kOrder) writer.Bits(symbol <= 12 ? 4 : 5, 3);
  const auto writeLength = [&writer](unsigned length) { writer.Code(length, 4); };
  for (unsigned symbol = 0; symbol < 257; ++symbol) {
    writeLength(symbol == 'A' ? 1 : symbol == 256 ? 2 : symbol == 'B' || symbol == 'C' ? 3 : 0);
  }
  writeLength(1);  // the one distance code, never used
  const auto put = [&](char symbol) {
    plain.push_back(static_cast<std::uint8_t>(symbol));
    if (symbol == 'A') writer.Code(0, 1);
    if (symbol == 'B') writer.Code(6, 3);
    if (symbol == 'C') writer.Code(7, 3);
  };
  for (int i = 0; i < 40; ++i) put('B');
  while (writer.Size() % 8 != 0) put('A');
  for (int i = 0; i < 16; ++i) put('A');
  for (int i = 0; i < 6; ++i) put('C');
  for (int i = 0; i < 300; ++i) put(i % 3 == 0 ? 'A' : 'B');
  writer.Code(2, 2);  // the end of the block
  // The sync flush: an empty stored block on the byte boundary.
  writer.Bits(0, 3);
  while (writer.Size() % 8 != 0) writer.Bits(0, 1);
  writer.Bits(0, 16);
  writer.Bits(0xFFFF, 16);
  return writer.Done();
}

// This program's own pieces: its compressor, in pieces of 32 KiB.
Bytes OwnStream(const Bytes& plain) {
  codec::MemoryStream source(plain), destination;
  codec::ParallelDeflateStream(source, destination, codec::TZCompressionLevel::zcDefault, 2,
                               32 << 10,
                               codec::LibdeflateEngineBuilt() ? codec::DeflateEngine::kLibdeflate
                                                              : codec::DeflateEngine::kZlib);
  return destination.Bytes();
}

// What each stream is, and which way its pieces must go where the build has ISA-L.
enum class Way {
  kSideBySide,  // every piece from its worker
  kWithWindow,  // some pieces decoded again with the bytes before them, none from the start
  kSomeAlone,   // some pieces decoded from a start that no cut proved, none from the start
  kChunked,     // no cuts: in chunks, each from a block start found in it
  kStartsOver,  // the one-thread restore from the start
  kAny,         // whatever proves the bytes: only the outcome is asserted
};

struct Case {
  const char* what;
  std::function<Bytes()> stream;
  Way way;
};

std::vector<Case> Cases() {
  const Bytes text = TextLike(300'000, 3);
  const Bytes mixed = Concat({TextLike(200'000, 5), Random(70'000, 6), Bytes(150'000, 0)});
  std::vector<Case> cases = {
      {"this program's own pieces", [=] { return OwnStream(mixed); },
       // zlib's pieces, where the build has no libdeflate, are primed with the window before.
       codec::LibdeflateEngineBuilt() ? Way::kSideBySide : Way::kWithWindow},
      {"independent pieces, each full-flushed",
       [=] {
         const std::vector<Bytes> pieces = {TextLike(40'000, 1), TextLike(50'000, 2),
                                            Random(30'000, 3), TextLike(45'000, 4)};
         return ZlibFramed(IndependentPieces(pieces), Joined(pieces));
       },
       Way::kSideBySide},
      {"zlib's one piece, level 1", [=] { return ZlibStream(text, 1); }, Way::kChunked},
      {"zlib's one piece, level 6", [=] { return ZlibStream(text, 6); }, Way::kChunked},
      {"zlib's one piece, level 9", [=] { return ZlibStream(mixed, 9); }, Way::kChunked},
      {"zlib's one piece, a window of 512 bytes",
       [=] { return ZlibDeflated(text, {.level = 6, .windowBits = 9}); }, Way::kChunked},
      {"zlib's one piece, a window of 4 KiB",
       [=] { return ZlibDeflated(mixed, {.level = 6, .windowBits = 12}); }, Way::kChunked},
      {"zlib's one piece, a window of 16 KiB",
       [=] { return ZlibDeflated(text, {.level = 9, .windowBits = 14}); }, Way::kChunked},
      {"zlib's stored blocks (level 0)", [=] { return ZlibStream(mixed, 0); }, Way::kChunked},
      {"random bytes at level 1", [=] { return ZlibStream(Random(200'000, 9), 1); }, Way::kChunked},
      {"compressed files inside: their blocks guessed, then refused or ended too soon",
       [=] {
         // Small blocks (memory level 1) inside, stored as they are.
         Bytes inner;
         for (int seed = 11; seed < 15; ++seed) {
           inner = Concat({inner,
                           ZlibDeflated(TextLike(20'000, seed),
                                        {.level = 6, .windowBits = -15, .memLevel = 1}),
                           TextLike(3'000, seed + 10)});
         }
         return ZlibStream(Concat({inner, inner}), 0);
       },
       Way::kChunked},
      {"fixed Huffman blocks only (found by no guess)",
       [=] { return ZlibDeflated(text, {.level = 6, .strategy = Z_FIXED}); }, Way::kChunked},
      {"zeros a thousandfold in one piece: blocks beyond a chunk's output",
       [=] { return ZlibStream(Bytes(4 << 20, 0), 9); }, Way::kChunked},
      {"pieces that refer back (sync flushes of one deflate)",
       [=] {
         const std::vector<Bytes> pieces = {TextLike(60'000, 1), TextLike(60'000, 1),
                                            TextLike(60'000, 1)};
         return ZlibFramed(RawDeflateInPieces(pieces, 6, Z_DEFAULT_STRATEGY), Joined(pieces));
       },
       Way::kWithWindow},
      {"a false 00 00 FF FF inside a Huffman block",
       [=] {
         Bytes plain = TextLike(20'000, 7);
         const Bytes raw = FlushedPiece(plain, 6);
         const Bytes tail = TextLike(20'000, 8);
         const Bytes crafted = FalseFlushInsideAHuffmanBlock(plain);
         const Bytes last = RawDeflate(tail, 6, Z_DEFAULT_STRATEGY);
         return ZlibFramed(Concat({raw, crafted, last}), Concat({plain, tail}));
       },
       Way::kSomeAlone},
      {"stored blocks holding 00 00 FF FF, across the cuts",
       [=] {
         Bytes stored;
         for (int i = 0; i < 3000; ++i) stored.insert(stored.end(), {0, 0, 0xFF, 0xFF, 'x', 'y'});
         const Bytes coded = TextLike(30'000, 2);
         const Bytes raw = Concat({FlushedPiece(stored, 0), FlushedPiece(coded, 6),
                                   RawDeflate(stored, 0, Z_DEFAULT_STRATEGY)});
         return ZlibFramed(raw, Concat({stored, coded, stored}));
       },
       Way::kAny},
      {"zeros a thousandfold, beyond a worker's budget",
       [=] {
         const std::vector<Bytes> pieces(6, Bytes(1 << 20, 0));
         return ZlibFramed(IndependentPieces(pieces), Joined(pieces));
       },
       Way::kWithWindow},
  };
#ifndef _WIN32
  cases.push_back({"pigz -z -i, blocks of 32 KiB",
                   [=] { return RunFilter("pigz -z -i -b 32 -p 2 -c", text); }, Way::kSideBySide});
  cases.push_back({"pigz -z, blocks of 32 KiB",
                   [=] { return RunFilter("pigz -z -b 32 -p 2 -c", mixed); }, Way::kAny});
#endif
  return cases;
}

void ExpectWay(const codec::InflateReport& report, Way way, const std::string& what) {
  if (!codec::IsalEngineBuilt()) {
    EXPECT_TRUE(report.startedOver) << what << ": this build has no ISA-L to decode the pieces";
    return;
  }
  switch (way) {
    case Way::kSideBySide:
      EXPECT_FALSE(report.startedOver) << what;
      EXPECT_GE(report.fromWorkers, 2u) << what;
      EXPECT_EQ(report.withWindow + report.alone, 0u) << what;
      break;
    case Way::kWithWindow:
      EXPECT_FALSE(report.startedOver) << what;
      EXPECT_GE(report.withWindow, 1u) << what;
      EXPECT_EQ(report.alone, 0u) << what;
      break;
    case Way::kSomeAlone:
      EXPECT_FALSE(report.startedOver) << what;
      EXPECT_GE(report.alone, 1u) << what;
      EXPECT_GE(report.fromWorkers, 1u) << what;
      break;
    case Way::kChunked:
      EXPECT_TRUE(report.chunked) << what;
      EXPECT_FALSE(report.startedOver) << what;
      break;
    case Way::kStartsOver:
      EXPECT_TRUE(report.startedOver) << what;
      break;
    case Way::kAny:
      break;
  }
}

// The starts of the pieces a flush ends: 4 bytes after each 00 00 FF FF.
std::vector<std::size_t> Cuts(const Bytes& stream) {
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0; at + 4 <= stream.size(); ++at) {
    if (stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 0xFF &&
        stream[at + 3] == 0xFF) {
      cuts.push_back(at + 4);
    }
  }
  return cuts;
}

TEST(ParallelInflate, EachStreamRestoredAsZlibDoesAndItsPiecesTakenTheWayTheyProveThemselves) {
  for (const Case& c : Cases()) {
    const Bytes stream = c.stream();
    ASSERT_EQ(ZlibStreamVerdict(stream), "end 0") << c.what << ": the fixture is no zlib stream";
    ExpectWay(ExpectZlibsOutcome(stream, c.what), c.way, c.what);
    // Trailing bytes, a false flush among them.
    ExpectZlibsOutcome(Concat({stream, FromHex("00 00 FF FF 01 02 03 00 00 FF FF")}),
                       std::string(c.what) + ", trailing bytes");
  }
}

// A stream in one piece, cut and damaged in every chunk: at the chunk's start, where its
// guessed start may lie, and in its middle.
TEST(ParallelInflate, CutOrDamagedInEveryChunkGivesZlibsVerdict) {
  for (const Case& c : Cases()) {
    if (c.way != Way::kChunked) continue;
    const Bytes stream = c.stream();
    const std::size_t step = kSmallChunks.input;
    for (std::size_t start = 2; start < stream.size(); start += step) {
      const std::string where = std::string(c.what) + ", chunk at " + std::to_string(start);
      const std::size_t middle = std::min(start + step / 2, stream.size() - 1);
      for (const std::size_t cut : {start + 1, middle}) {
        ExpectZlibsOutcome(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)),
                           where + ", cut at " + std::to_string(cut));
      }
      for (const std::size_t at : {start + 97, middle}) {
        if (at >= stream.size()) continue;
        Bytes damaged = stream;
        damaged[at] ^= 0x10;
        ExpectZlibsOutcome(damaged, where + ", damaged at " + std::to_string(at));
      }
    }
  }
}

TEST(ParallelInflate, CutOrDamagedInEveryPieceGivesZlibsVerdict) {
  for (const Case& c : Cases()) {
    const Bytes stream = c.stream();
    // The pieces' starts, at most a few dozen of them evenly spread: the stored blocks hold
    // thousands of false ones.
    const std::vector<std::size_t> cuts = Cuts(stream);
    std::vector<std::size_t> starts = {2};
    const std::size_t step = std::max<std::size_t>(1, cuts.size() / 24);
    for (std::size_t i = 0; i < cuts.size(); i += step) starts.push_back(cuts[i]);
    starts.push_back(stream.size());
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
      const std::size_t middle = (starts[i] + starts[i + 1]) / 2;
      const std::string where = std::string(c.what) + ", piece " + std::to_string(i);
      for (const std::size_t cut : {starts[i] - 1, starts[i] + 1, middle}) {
        if (cut >= stream.size()) continue;
        ExpectZlibsOutcome(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)),
                           where + ", cut at " + std::to_string(cut));
      }
      for (const std::size_t at : {middle, starts[i], starts[i + 1] - 1}) {
        if (at >= stream.size()) continue;
        Bytes damaged = stream;
        damaged[at] ^= 0x10;
        ExpectZlibsOutcome(damaged, where + ", damaged at " + std::to_string(at));
      }
    }
  }
}

}  // namespace
