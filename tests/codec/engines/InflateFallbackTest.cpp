// When the fast engine's result cannot stand, zlib restores the file again from its start:
// the source file read again, the destination's temporary emptied, the progress going on
// from where it was. Real files in a temporary folder; the fast engine made to refuse.
#include <gtest/gtest.h>

#include "codec/Errors.h"
#include "codec/pipelines/ObservedSource.h"
#include "codec/pipelines/PipelinedInflate.h"
#include "codec/platform/FileServices.h"
#include "faces/FailureTexts.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;

Bytes ReadAll(codec::InputStream& source) {
  Bytes all, chunk(100'000);
  while (const std::size_t got = source.Read(chunk)) {
    all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
  }
  return all;
}

// The destination is emptied after a few MiB, or after tens of them, when the flushes that
// Windows makes beside the writes of a large file run too.
TEST(InflateFallback, FilesStartOver) {
  TempDir dir;
  const Bytes content = TextLike(3 << 20);
  WriteFile(dir / "src", content);
  codec::SourceFile source(dir / "src");
  Bytes part(1000);
  ASSERT_EQ(part.size(), source.Read(part));
  source.Rewind();
  EXPECT_TRUE(ReadAll(source) == content) << "read again from the first byte";

  for (const int copies : {1, 8}) {
    WriteFile(dir / "dst", {'o', 'l', 'd'});
    codec::ReplacingFile destination(dir / "dst", source);
    for (int i = 0; i < copies; ++i) destination.Write(content);
    destination.Restart();
    destination.Write({{'n', 'e', 'w'}});
    destination.Commit();
    EXPECT_EQ((Bytes{'n', 'e', 'w'}), ReadFile(dir / "dst"))
        << copies << " copies: only what came after Restart()";
    EXPECT_EQ((std::vector<std::string>{"dst", "src"}), dir.Entries());
  }
}

class Recorder final : public codec::ProgressObserver {
 public:
  void Progress(std::int64_t done, std::int64_t) override { reports.push_back(done); }
  bool StopRequested() override { return false; }
  std::vector<std::int64_t> reports;
};

TEST(InflateFallback, ProgressDoesNotGoBackWhenTheSourceIsReadAgain) {
  TempDir dir;
  const Bytes content = TextLike(3 << 20);
  WriteFile(dir / "src", content);
  codec::SourceFile file(dir / "src");
  Recorder recorder;
  codec::ObservedSource source(file, &recorder);
  Bytes chunk(1 << 16);
  for (int i = 0; i < 20; ++i) source.Read(chunk);
  source.Rewind();
  EXPECT_TRUE(ReadAll(source) == content);
  source.Finish();
  ASSERT_FALSE(recorder.reports.empty());
  for (std::size_t i = 1; i < recorder.reports.size(); ++i) {
    EXPECT_GT(recorder.reports[i], recorder.reports[i - 1]) << "report " << i;
  }
  EXPECT_EQ(static_cast<std::int64_t>(content.size()), recorder.reports.back());
}

// Restores `zip` into `out` with the fast engine made to refuse, as UncompressFile would.
void RestoreRefused(const fs::path& zip, const fs::path& out, codec::InflateWriting writing) {
  codec::SourceFile source(zip);
  codec::ReplacingFile destination(out, source);
  codec::PipelinedInflateStreamIsalRefusing(source, destination, writing, 64 * 1024);
  destination.Commit();
}

TEST(InflateFallback, ARefusedFileIsRestoredByZlibAlone) {
  TempDir dir;
  const Bytes plain = TextLike(3 << 20, 5);
  const Bytes stream = ZlibStream(plain, 6);
  WriteFile(dir / "in.zip", stream);
  Bytes damaged = stream;
  damaged[damaged.size() - 2] ^= 1;  // in the Adler-32
  WriteFile(dir / "damaged.zip", damaged);
  for (const auto writing :
       {codec::InflateWriting::kOnSecondThread, codec::InflateWriting::kOnThisThread}) {
    WriteFile(dir / "out", {'o', 'l', 'd'});
    RestoreRefused(dir / "in.zip", dir / "out", writing);
    EXPECT_TRUE(ReadFile(dir / "out") == plain) << "zlib's bytes, once";

    WriteFile(dir / "out", {'o', 'l', 'd'});
    try {
      RestoreRefused(dir / "damaged.zip", dir / "out", writing);
      ADD_FAILURE() << "a damaged file restored";
    } catch (const codec::EZDecompressionError& e) {
      EXPECT_EQ("data error", faces::FailureText(e));
    }
    EXPECT_EQ((Bytes{'o', 'l', 'd'}), ReadFile(dir / "out"));
    EXPECT_EQ((std::vector<std::string>{"damaged.zip", "in.zip", "out"}), dir.Entries());
  }
}

}  // namespace
