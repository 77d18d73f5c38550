// Pieces compressed side by side must join into one valid zlib stream that other tools read
// exactly, whatever falls on the cuts.
#include <gtest/gtest.h>

#include "codec/FileCodec.h"
#include "codec/ParallelDeflate.h"
#include "tests/TestSupport.h"

namespace {

using codec::TZCompressionLevel;
using namespace testing_support;

constexpr std::size_t kPiece = 64 * 1024;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Input {
  const char* name;
  Bytes bytes;
};

const Input kInputs[] = {
    {"empty", {}},
    {"one_byte", {'z'}},
    {"piece_minus_one", TextLike(kPiece - 1)},
    {"one_piece", TextLike(kPiece)},
    {"one_piece_plus_one", TextLike(kPiece + 1)},
    {"three_pieces_minus_one", TextLike(3 * kPiece - 1)},
    {"three_pieces", TextLike(3 * kPiece)},
    {"three_pieces_plus_one", TextLike(3 * kPiece + 1)},
    // A piece of zeros that shrinks to almost nothing, then one that does not compress, then
    // text that matches across the cut into the random piece.
    {"zeros_random_text", Concat({Bytes(kPiece, 0), Random(kPiece + 77), TextLike(2 * kPiece)})},
};

const char kPythonInflate[] =
    "python3 -c 'import sys, zlib; "
    "sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))'";

TEST(ParallelDeflate, JoinsPiecesIntoOneStreamThatPeersRestoreExactly) {
  const std::pair<TZCompressionLevel, std::uint8_t> levels[] = {
      {TZCompressionLevel::zcFastest, 0x01},
      {TZCompressionLevel::zcDefault, 0x9C},
      {TZCompressionLevel::zcMax, 0xDA}};
  for (const auto& [level, flags] : levels) {
    for (const auto& input : kInputs) {
      SCOPED_TRACE(std::string(input.name) + " at level " + std::to_string(int(level)));
      codec::MemoryStream source(input.bytes);
      codec::MemoryStream compressed;
      codec::ParallelDeflateStream(source, compressed, level, 3, kPiece);
      const Bytes& stream = compressed.Bytes();
      ASSERT_GE(stream.size(), 8u);
      EXPECT_EQ(stream[0], 0x78);
      EXPECT_EQ(stream[1], flags);
      EXPECT_EQ(RunFilter(kPythonInflate, stream), input.bytes);
      EXPECT_EQ(RunFilter("pigz -dz -c", stream), input.bytes);
      // Our own reader checks the combined Adler-32 as well.
      compressed.SetPosition(0);
      codec::MemoryStream restored;
      codec::UncompressStream(compressed, restored);
      EXPECT_EQ(restored.Bytes(), input.bytes);
    }
  }
}

TEST(ParallelDeflate, CostsLittleAgainstOneSerialPass) {
  const Bytes text = TextLike(16 * kPiece, 5);
  codec::MemoryStream source(text), parallel;
  codec::ParallelDeflateStream(source, parallel, TZCompressionLevel::zcDefault, 2, kPiece);
  const Bytes serial = RunFilter("zlib-flate -compress=6", text);
  EXPECT_LE(parallel.Bytes().size(), serial.size() + serial.size() / 100)
      << "pieces primed with the previous window lose almost nothing";
}

}  // namespace
