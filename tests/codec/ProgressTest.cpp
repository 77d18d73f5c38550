// What an observer hears of a long command, and a stop it asks for: counts that only rise
// and end at the source's size, and a stop at any moment that leaves nothing behind, on the
// serial and the parallel paths of both commands.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "codec/Errors.h"
#include "codec/FileCodec.h"
#include "faces/FailureTexts.h"
#include "tests/support/TestSupport.h"

namespace {

using codec::TZCompressionLevel;
using namespace testing_support;

struct Report {
  std::int64_t done;
  std::int64_t total;
};

// Records every report; asks to stop once `stopWhen` says so, and counts what it hears after.
class RecordingObserver final : public codec::ProgressObserver {
 public:
  explicit RecordingObserver(std::function<bool(const std::vector<Report>&)> stopWhen = {})
      : stopWhen_(std::move(stopWhen)) {}

  void Progress(std::int64_t done, std::int64_t total) override {
    reports.push_back({done, total});
    if (stopped) ++reportsAfterStop;
  }
  bool StopRequested() override {
    if (!stopped && stopWhen_ && stopWhen_(reports)) stopped = true;
    return stopped;
  }

  std::vector<Report> reports;
  bool stopped = false;
  int reportsAfterStop = 0;

 private:
  std::function<bool(const std::vector<Report>&)> stopWhen_;
};

struct PathCase {
  const char* name;
  Command command;
  TZCompressionLevel level;
  std::size_t size;  // of the plain file
};

// Level 0 and files of 1 MiB or less take the serial path, the others the parallel one.
const PathCase kPaths[] = {
    {"compress_stored", Command::kCompress, TZCompressionLevel::zcNone, 3 << 20},
    {"compress_fastest_parallel", Command::kCompress, TZCompressionLevel::zcFastest, 3 << 20},
    {"compress_default_serial", Command::kCompress, TZCompressionLevel::zcDefault, 900'000},
    {"compress_default_parallel", Command::kCompress, TZCompressionLevel::zcDefault, 3 << 20},
    {"compress_max_parallel", Command::kCompress, TZCompressionLevel::zcMax, 3 << 20},
    {"uncompress_stored", Command::kUncompress, TZCompressionLevel::zcNone, 3 << 20},
    {"uncompress_fastest", Command::kUncompress, TZCompressionLevel::zcFastest, 3 << 20},
    {"uncompress_default", Command::kUncompress, TZCompressionLevel::zcDefault, 3 << 20},
    {"uncompress_max", Command::kUncompress, TZCompressionLevel::zcMax, 3 << 20},
};

// A folder with the command's source and an older destination.
struct Scene {
  explicit Scene(const PathCase& path) {
    const Bytes plain = TextLike(path.size, 21);
    if (path.command == Command::kCompress) {
      WriteFile(dir / "src", plain);
    } else {
      WriteFile(dir / "plain", plain);
      codec::CompressFile(dir / "plain", dir / "src", path.level);
      fs::remove(dir / "plain");
    }
    WriteFile(dir / "dst", older);
    sourceSize = static_cast<std::int64_t>(fs::file_size(dir / "src"));
    entries = dir.Entries();
  }
  void Run(const PathCase& path, codec::ProgressObserver& observer) {
    if (path.command == Command::kCompress) {
      codec::CompressFile(dir / "src", dir / "dst", path.level, &observer);
    } else {
      codec::UncompressFile(dir / "src", dir / "dst", &observer);
    }
  }

  TempDir dir;
  const Bytes older = {'o', 'l', 'd'};
  std::int64_t sourceSize = 0;
  std::vector<std::string> entries;
};

TEST(Progress, CountsRiseAndEndAtTheSourcesSize) {
  for (const auto& path : kPaths) {
    SCOPED_TRACE(path.name);
    Scene scene(path);
    RecordingObserver observer;
    scene.Run(path, observer);
    ASSERT_FALSE(observer.reports.empty());
    for (std::size_t i = 0; i < observer.reports.size(); ++i) {
      EXPECT_EQ(observer.reports[i].total, scene.sourceSize);
      if (i > 0) {
        EXPECT_GT(observer.reports[i].done, observer.reports[i - 1].done);
      }
    }
    EXPECT_EQ(observer.reports.back().done, scene.sourceSize);
    EXPECT_NE(ReadFile(scene.dir / "dst"), scene.older) << "the command completed";
  }
}

TEST(Progress, AStopAtAnyMomentLeavesNothingBehind) {
  struct Moment {
    const char* name;
    std::function<bool(const std::vector<Report>&)> stopWhen;
  };
  const Moment moments[] = {
      {"at_the_start", [](const auto&) { return true; }},
      {"in_the_middle",
       [](const auto& reports) {
         return !reports.empty() && reports.back().done > 0 &&
                reports.back().done < reports.back().total;
       }},
      // Every byte read, the result complete: the last question before it would replace the
      // destination.
      {"just_before_the_end",
       [](const auto& reports) {
         return !reports.empty() && reports.back().done == reports.back().total;
       }},
  };
  for (const auto& path : kPaths) {
    for (const auto& moment : moments) {
      SCOPED_TRACE(std::string(path.name) + " " + moment.name);
      Scene scene(path);
      RecordingObserver observer(moment.stopWhen);
      try {
        scene.Run(path, observer);
        ADD_FAILURE() << "not stopped";
      } catch (const codec::ECancelled& e) {
        EXPECT_EQ(faces::FailureText(e), "Cancelled by the user");
      }
      EXPECT_TRUE(observer.stopped);
      EXPECT_EQ(observer.reportsAfterStop, 0) << "the codec read on after the stop";
      EXPECT_EQ(ReadFile(scene.dir / "dst"), scene.older);
      EXPECT_EQ(scene.dir.Entries(), scene.entries);
    }
  }
}

// What a restore tells of the bytes it writes, beside the compressed bytes it reads: a
// stream of zeros restores to hundreds of times its size, and a figure of the bytes read
// alone would show a restore crawling while it writes fast.
class RestoredObserver final : public codec::ProgressObserver {
 public:
  // Calls `hold` at the `holdAt`-th question whether to stop (0: never), with the figures
  // heard so far; it answers whether to stop.
  RestoredObserver(int holdAt, std::function<bool(std::int64_t done, std::int64_t restored)> hold)
      : holdAt_(holdAt), hold_(std::move(hold)) {}

  void Progress(std::int64_t done, std::int64_t) override { done_ = done; }
  void Restored(std::int64_t bytes) override {
    if (bytes < restored) wentBack = true;
    restored = bytes;
    ++restoredReports;
  }
  bool StopRequested() override { return ++questions_ == holdAt_ && hold_(done_, restored); }

  std::int64_t restored = 0;
  int restoredReports = 0;
  bool wentBack = false;

 private:
  const int holdAt_;
  std::function<bool(std::int64_t, std::int64_t)> hold_;
  std::int64_t done_ = 0;
  int questions_ = 0;
};

TEST(Progress, ARestoreTellsTheBytesItHasWritten) {
  TempDir dir;
  WriteFile(dir / "zeros.zip", ZlibStreamOfZeros(1024));

  // Held at its sixth read, the header and four pieces of 256 KiB read: the figures it has
  // told by then. The restore on every core reads ahead of what it has written by the pieces
  // in flight (two per worker, each a MiB of zeros here), which the first reads are mostly.
  std::int64_t doneAtHold = 0;
  std::int64_t restoredAtHold = 0;
  RestoredObserver held(6, [&](std::int64_t done, std::int64_t restored) {
    doneAtHold = done;
    restoredAtHold = restored;
    return true;  // and stops there: the rest would only take longer
  });
  EXPECT_THROW(codec::TestFile(dir / "zeros.zip", &held), codec::ECancelled);
  EXPECT_GT(doneAtHold, 0);
  // Each piece read restores to about 57 MiB; the writes may trail the decoding by the
  // writer's four chunks of 1 MiB.
  EXPECT_GT(restoredAtHold, 100 * doneAtHold) << doneAtHold << " bytes read";

  // Whole, each way a file is restored: the last figure is every byte, none goes back.
  WriteFile(dir / "small.zip", ZlibStreamOfZeros(64));
  const std::int64_t plain = std::int64_t{64} << 20;
  const struct {
    const char* name;
    std::function<void(codec::ProgressObserver&)> run;
  } ways[] = {
      {"test", [&](codec::ProgressObserver& o) { codec::TestFile(dir / "small.zip", &o); }},
      {"uncompress",
       [&](codec::ProgressObserver& o) {
         codec::UncompressFile(dir / "small.zip", dir / "small", &o);
       }},
      {"to a stream",
       [&](codec::ProgressObserver& o) {
         codec::DiscardingOutput nothing;
         codec::UncompressFileTo(dir / "small.zip", nothing, &o);
       }},
  };
  for (const auto& way : ways) {
    RestoredObserver observer(0, {});
    way.run(observer);
    EXPECT_EQ(observer.restored, plain) << way.name;
    EXPECT_GE(observer.restoredReports, 2) << way.name;
    EXPECT_FALSE(observer.wentBack) << way.name;
  }

  // A compress tells none.
  RestoredObserver compress(0, {});
  codec::CompressFile(dir / "small", dir / "again.zip", TZCompressionLevel::zcDefault, &compress);
  EXPECT_EQ(compress.restoredReports, 0);
}

}  // namespace
