// The codec's operations for the command line: TestFile (the whole file checked, nothing
// written), the file commands writing to a stream, and the sequential ones for pipes.
#include <gtest/gtest.h>

#include <algorithm>

#include "codec/Errors.h"
#include "codec/FileCodec.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using codec::TZCompressionLevel;
using namespace testing_support;

// One table of zlib streams, intact, cut or damaged, drives two tests: its entries are checked as
// files, restored as files and restored from a trickling source, and all three ways must give the
// same error kind and message. Another test compresses one text from a file and from a trickling
// source, then crosses the results over: the pipe's is restored as a file, the file's as a pipe.
// kPlain, kStream and kTestCases must stay in this order, as each is built from what stands before
// it when the program starts.
const Bytes kPlain = TextLike(300'000);

// keep must not exceed bytes.size(), as the end of the copied range is computed from it directly.
Bytes Cut(const Bytes& bytes, std::size_t keep) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
}

// The copy taken by value leaves the shared kStream intact. XOR with 0x55 flips four bits, so the
// byte is sure to change.
Bytes Damaged(Bytes bytes, std::size_t at) {
  bytes.at(at) ^= 0x55;
  return bytes;
}

struct TestCase {
  const char* name;
  Bytes file;
  const char* kind;  // empty: it passes
  const char* message;
};

const Bytes kStream = ZlibStream(kPlain, 6);

// A stream is two header bytes, the deflate data and a four-byte Adler-32, which decides where to
// cut and damage. With byte 1 damaged, the header 78 9C becomes 78 C9, or 30921, which leaves 14
// when divided by 31, so the header check fails. Keeping size() - 1 bytes leaves three of the
// checksum's four, and size() - 2 is a byte within it.
const TestCase kTestCases[] = {
    {"intact", kStream, "", ""},
    {"stored", ZlibStream(kPlain, 0), "", ""},
    {"empty_source_compressed", ZlibStream({}, 9), "", ""},
    {"bytes_after_the_stream_ignored_as_uncompress_does", Concat({kStream, {1, 2, 3}}), "", ""},
    {"empty_file", {}, "EZDecompressionError", "unexpected end of data"},
    {"header_only", Cut(kStream, 2), "EZDecompressionError", "unexpected end of data"},
    {"cut_in_the_data", Cut(kStream, kStream.size() / 2), "EZDecompressionError",
     "unexpected end of data"},
    {"cut_in_the_checksum", Cut(kStream, kStream.size() - 1), "EZDecompressionError",
     "unexpected end of data"},
    {"damaged_header", Damaged(kStream, 1), "EZDecompressionError", "data error"},
    {"damaged_data", Damaged(kStream, kStream.size() / 3), "EZDecompressionError", "data error"},
    {"damaged_checksum", Damaged(kStream, kStream.size() - 2), "EZDecompressionError",
     "data error"},
};

TEST(TestFile, JudgesTheWholeFileAsUncompressWouldAndWritesNothing) {
  for (const auto& c : kTestCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "a.zip", c.file);
    WatchingObserver observer;
    const Outcome tested = Catch([&] { codec::TestFile(dir / "a.zip", &observer); });
    EXPECT_EQ(tested.kind, c.kind);
    EXPECT_EQ(tested.message, c.message);
    // Checked before the restore below, which writes its own output into the same folder.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.zip"});
    EXPECT_EQ(ReadFile(dir / "a.zip"), c.file);
    // The same verdict as a restore of the same file.
    const Outcome restored = Catch([&] { codec::UncompressFile(dir / "a.zip", dir / "a"); });
    EXPECT_EQ(restored.kind, tested.kind);
    EXPECT_EQ(restored.message, tested.message);
  }
}

TEST(TestFile, MissingFileAndStop) {
  TempDir dir;
  const Outcome missing = Catch([&] { codec::TestFile(dir / "none.zip"); });
  EXPECT_EQ(missing.kind, "EFOpenError");
  WriteFile(dir / "a.zip", kStream);
  // Asks to stop whenever it is polled. The file is an intact stream, so ECancelled can come only
  // from this answer.
  struct Stopping final : codec::ProgressObserver {
    void Progress(std::int64_t, std::int64_t) override {}
    bool StopRequested() override { return true; }
  } stopping;
  const Outcome stopped = Catch([&] { codec::TestFile(dir / "a.zip", &stopping); });
  EXPECT_EQ(stopped.kind, "ECancelled");
}

// A pipe's reads: a few KB at a time, never as many as asked.
constexpr std::size_t kPipeRead = 4093;

TEST(StreamCommands, CompressToAStreamAndFromOneGiveTheLevelsHeaderAndRestoreExactly) {
  // Several of the pieces that a pipe's content is compressed in, on every core.
  const Bytes plain = TextLike((3 << 20) + 12'345, 7);
  TempDir dir;
  WriteFile(dir / "plain", plain);
  // The levels the command line offers, whose pipes these are; each with its row's header.
  for (const codec::CompressionLevelRow& c : codec::kCompressionLevels) {
    if (c.optionName.empty()) continue;
    SCOPED_TRACE(static_cast<int>(c.level));
    codec::MemoryStream fromFile;
    codec::CompressFileTo(dir / "plain", fromFile, c.level);
    Trickle source(plain, kPipeRead);
    codec::MemoryStream fromPipe;
    codec::CompressSequential(source, fromPipe, c.level);
    for (const codec::MemoryStream* compressed : {&fromFile, &fromPipe}) {
      // Ends the test here if the result is too short for the two header bytes indexed next.
      ASSERT_GE(compressed->Size(), 2);
      EXPECT_EQ(compressed->Bytes()[0], 0x78);
      EXPECT_EQ(compressed->Bytes()[1], c.headerFlags);
      // Two decoders from outside the codec, so a mistake shared by its compressor and its
      // decompressor cannot pass unnoticed.
      EXPECT_EQ(RunFilter("python3 -c 'import sys, zlib; "
                          "sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))'",
                          compressed->Bytes()),
                plain);
      EXPECT_EQ(RunFilter("pigz -dz", compressed->Bytes()), plain);
    }
    // Back through the file and the pipe ways of restoring.
    WriteFile(dir / "c.zip", fromPipe.Bytes());
    codec::MemoryStream restoredFromFile;
    codec::UncompressFileTo(dir / "c.zip", restoredFromFile);
    EXPECT_EQ(restoredFromFile.Bytes(), plain);
    Trickle pipe(fromFile.Bytes(), kPipeRead);
    codec::MemoryStream restoredFromPipe;
    codec::UncompressSequential(pipe, restoredFromPipe);
    EXPECT_EQ(restoredFromPipe.Bytes(), plain);
  }
  // c.zip is overwritten at each level, so two names remain however many levels ran, and no
  // command that writes to a stream may add a third.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"c.zip", "plain"}));
}

TEST(StreamCommands, RestoringFromAPipeGivesUncompressFilesVerdicts) {
  for (const auto& c : kTestCases) {
    SCOPED_TRACE(c.name);
    Trickle source(c.file, kPipeRead);
    codec::MemoryStream restored;
    const Outcome outcome = Catch([&] { codec::UncompressSequential(source, restored); });
    // Only the verdict is compared; restored may hold bytes decoded before an error.
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.message, c.message);
  }
}

}  // namespace
