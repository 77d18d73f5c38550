// Pieces compressed side by side must join into one valid zlib stream that other tools read
// exactly, whatever falls on the cuts, with either engine.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/Errors.h"
#include "codec/FileCodec.h"
#include "codec/engines/LibdeflatePiece.h"
#include "codec/pipelines/ParallelDeflate.h"
#include "codec/pipelines/PipelinedInflate.h"
#include "tests/support/TestSupport.h"

namespace {

using codec::DeflateEngine;
using codec::TZCompressionLevel;
using namespace testing_support;

constexpr std::size_t kPiece = 64 * 1024;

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
    {"many_pieces", TextLike(11 * kPiece + 5, 2)},
    {"incompressible", Random(3 * kPiece + 9, 4)},
    {"long_run", Bytes(5 * kPiece + 3, 'a')},
    // A piece of zeros that shrinks to almost nothing, then one that does not compress, then
    // text that matches across the cut into the random piece.
    {"zeros_random_text", Concat({Bytes(kPiece, 0), Random(kPiece + 77), TextLike(2 * kPiece)})},
};

#ifndef _WIN32
// Python's zlib restores each of `streams` in one process (starting one per stream would
// take most of the test's time): each goes in, and comes back, with its length before it.
std::vector<Bytes> PythonInflate(const std::vector<Bytes>& streams) {
  Bytes input;
  for (const Bytes& stream : streams) {
    for (int i = 0; i < 8; ++i)
      input.push_back(static_cast<std::uint8_t>(stream.size() >> (8 * i)));
    input.insert(input.end(), stream.begin(), stream.end());
  }
  const Bytes output = RunFilter(
      "python3 -c 'import sys, zlib\n"
      "data = sys.stdin.buffer.read(); at = 0\n"
      "while at < len(data):\n"
      "  n = int.from_bytes(data[at:at + 8], \"little\"); at += 8\n"
      "  plain = zlib.decompress(data[at:at + n]); at += n\n"
      "  sys.stdout.buffer.write(len(plain).to_bytes(8, \"little\") + plain)'",
      input);
  std::vector<Bytes> restored;
  for (std::size_t at = 0; at + 8 <= output.size();) {
    std::size_t n = 0;
    for (int i = 0; i < 8; ++i) n |= std::size_t{output[at + i]} << (8 * i);
    at += 8;
    restored.emplace_back(output.begin() + at, output.begin() + at + n);
    at += n;
  }
  return restored;
}
#endif

// zlib's own inflate, in this process.
Bytes ZlibInflate(const Bytes& stream, std::size_t size) {
  Bytes plain(size + 1);
  uLongf plainSize = plain.size();
  uLong streamSize = stream.size();
  EXPECT_EQ(uncompress2(plain.data(), &plainSize, stream.data(), &streamSize), Z_OK);
  EXPECT_EQ(streamSize, stream.size()) << "zlib uses the whole stream";
  plain.resize(plainSize);
  return plain;
}

// Our pipelined decoder with `engine`, which also checks the combined Adler-32.
Bytes OurInflate(const Bytes& stream, codec::InflateEngine engine) {
  codec::MemoryStream source(stream), restored;
  codec::PipelinedInflateStream(source, restored, codec::InflateWriting::kOnSecondThread,
                                codec::kInputChunkSize, engine);
  EXPECT_EQ(source.Position(), source.Size()) << "the stream ends where its bytes end";
  return restored.Bytes();
}

TEST(ParallelDeflate, JoinsPiecesIntoOneStreamThatPeersRestoreExactly) {
  std::vector<Bytes> streams;
  std::vector<const Bytes*> originals;
  std::vector<std::string> names;
  std::vector<DeflateEngine> engines = {DeflateEngine::kZlib};
  if (codec::LibdeflateEngineBuilt()) engines.push_back(DeflateEngine::kLibdeflate);
  for (const auto engine : engines) {
    for (const codec::CompressionLevelRow& row : codec::kCompressionLevels) {
      const TZCompressionLevel level = row.level;
      for (const auto& input : kInputs) {
        names.push_back(std::string(input.name) + " at level " + std::to_string(int(level)) +
                        (engine == DeflateEngine::kZlib ? " with zlib" : " with libdeflate"));
        SCOPED_TRACE(names.back());
        codec::MemoryStream source(input.bytes);
        codec::MemoryStream compressed;
        codec::ParallelDeflateStream(source, compressed, level, 3, kPiece, engine);
        const Bytes& stream = compressed.Bytes();
        ASSERT_GE(stream.size(), 8u);
        EXPECT_EQ(stream[0], 0x78);
        EXPECT_EQ(stream[1], row.headerFlags);
        EXPECT_EQ(ZlibInflate(stream, input.bytes.size()), input.bytes);
#ifndef _WIN32
        // Under Wine the peers, Linux programs, are out of reach: there zlib and both our
        // decoders restore each stream.
        EXPECT_EQ(RunFilter("pigz -dz -c", stream), input.bytes);
        EXPECT_EQ(RunFilter("zlib-flate -uncompress", stream), input.bytes);
#endif
        EXPECT_EQ(OurInflate(stream, codec::InflateEngine::kZlib), input.bytes);
        EXPECT_EQ(OurInflate(stream, codec::InflateEngine::kIsalFirst), input.bytes);
        streams.push_back(stream);
        originals.push_back(&input.bytes);
      }
    }
  }
#ifndef _WIN32
  const std::vector<Bytes> python = PythonInflate(streams);
  ASSERT_EQ(python.size(), streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    EXPECT_TRUE(python[i] == *originals[i]) << "Python's zlib, " << names[i];
  }
#endif
}

TEST(ParallelDeflate, WritesTheSameBytesWhateverTheWorkersAndTheReads) {
  // Pieces that take very different times (zeros, text, random bytes) finish out of order.
  const Bytes input = Concat({TextLike(5 * kPiece + 11, 7), Bytes(3 * kPiece, 0),
                              Random(2 * kPiece + 5, 8), TextLike(4 * kPiece, 9)});
  std::vector<DeflateEngine> engines = {DeflateEngine::kZlib};
  if (codec::LibdeflateEngineBuilt()) engines.push_back(DeflateEngine::kLibdeflate);
  for (const auto engine : engines) {
    for (const auto level : {TZCompressionLevel::zcFastest, TZCompressionLevel::zcDefault,
                             TZCompressionLevel::zcMax}) {
      const auto compress = [&](codec::InputStream& source, unsigned threads) {
        codec::MemoryStream compressed;
        codec::ParallelDeflateStream(source, compressed, level, threads, kPiece, engine);
        return compressed.Bytes();
      };
      codec::MemoryStream whole(input);
      const Bytes one = compress(whole, 1);
      EXPECT_EQ(ZlibInflate(one, input.size()), input);
      for (const unsigned threads : {2u, 3u, 7u, 16u}) {
        for (const std::size_t step : {std::size_t{1} << 30, std::size_t{4093}}) {
          SCOPED_TRACE(std::to_string(threads) + " workers, reads of up to " +
                       std::to_string(step) + " bytes, level " + std::to_string(int(level)) +
                       (engine == DeflateEngine::kZlib ? " with zlib" : " with libdeflate"));
          Trickle source(input, step);
          EXPECT_TRUE(compress(source, threads) == one);
        }
        // The workers reading their own pieces at their offsets, the bytes read told in order.
        SCOPED_TRACE(std::to_string(threads) + " workers reading, level " +
                     std::to_string(int(level)) +
                     (engine == DeflateEngine::kZlib ? " with zlib" : " with libdeflate"));
        codec::MemoryStream compressed;
        std::vector<std::int64_t> told;
        codec::ParallelDeflateAt(codec::BytesAt(input), compressed, level, threads, kPiece, engine,
                                 [&told](std::int64_t done) { told.push_back(done); });
        EXPECT_TRUE(compressed.Bytes() == one);
        ASSERT_FALSE(told.empty());
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end()) &&
                    std::adjacent_find(told.begin(), told.end()) == told.end())
            << "the bytes read only grow";
        EXPECT_EQ(told.back(), static_cast<std::int64_t>(input.size()));
      }
    }
  }
}

// A source of `size` bytes read at any offset that holds only `real` of them, and fails
// with EReadError from `failAt` on.
class BrokenAt final : public codec::PositionalInput {
 public:
  BrokenAt(const Bytes& bytes, std::int64_t size, std::int64_t failAt)
      : bytes_(bytes), size_(size), failAt_(failAt) {}
  std::int64_t Size() const override { return size_; }
  std::size_t ReadAt(std::int64_t offset, std::span<std::uint8_t> into) const override {
    if (offset + static_cast<std::int64_t>(into.size()) > failAt_) throw codec::EReadError();
    return codec::BytesAt(bytes_).ReadAt(offset, into);
  }

 private:
  const Bytes& bytes_;
  const std::int64_t size_;
  const std::int64_t failAt_;
};

TEST(ParallelDeflate, WorkersReadingStopAtTheCallersWordAndAtASourceThatFails) {
  const Bytes input = TextLike(9 * kPiece + 3, 3);
  const auto whole = static_cast<std::int64_t>(input.size());
  struct Case {
    const char* name;
    std::int64_t size;    // what the source says it holds
    std::int64_t failAt;  // where its reads fail
    bool stopAtFirstRead;
    bool readError;  // else the caller's own error
  };
  const Case cases[] = {
      {"the caller stops at the first bytes read", whole, whole, true, false},
      {"the source holds fewer bytes than it says", whole + 5, whole + 5, false, true},
      {"a read fails in the middle", whole, 4 * kPiece + 1, false, true},
  };
  std::vector<DeflateEngine> engines = {DeflateEngine::kZlib};
  if (codec::LibdeflateEngineBuilt()) engines.push_back(DeflateEngine::kLibdeflate);
  for (const auto engine : engines) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) +
                   (engine == DeflateEngine::kZlib ? " with zlib" : " with libdeflate"));
      const BrokenAt source(input, c.size, c.failAt);
      codec::MemoryStream compressed;
      const auto compress = [&] {
        codec::ParallelDeflateAt(source, compressed, TZCompressionLevel::zcDefault, 4, kPiece,
                                 engine, [&](std::int64_t) {
                                   if (c.stopAtFirstRead) throw std::runtime_error("stop");
                                 });
      };
      if (c.readError) {
        EXPECT_THROW(compress(), codec::EReadError);
      } else {
        EXPECT_THROW(compress(), std::runtime_error);
      }
    }
  }
}

TEST(ParallelDeflate, CostsLittleAgainstOneSerialPass) {
  const Bytes text = TextLike(16 * kPiece, 5);
  codec::MemoryStream source(text), parallel;
  codec::ParallelDeflateStream(source, parallel, TZCompressionLevel::zcDefault, 2, kPiece,
                               DeflateEngine::kZlib);
  // zlib's one pass at level 6, as zlib-flate -compress=6 writes it.
  Bytes serial(compressBound(text.size()));
  uLongf serialSize = serial.size();
  ASSERT_EQ(compress2(serial.data(), &serialSize, text.data(), text.size(), 6), Z_OK);
  serial.resize(serialSize);
  EXPECT_LE(parallel.Bytes().size(), serial.size() + serial.size() / 100)
      << "pieces primed with the previous window lose almost nothing";
}

}  // namespace
