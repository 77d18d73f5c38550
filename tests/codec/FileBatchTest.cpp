// Many files in one call (codec::RunFileBatch): small files side by side, large ones alone,
// failures among them. Each case is a row of files with what must become of each; every file
// must be heard of in order, with its own command's outcome, the results restored by zlib
// (and a few by pigz), the older destinations of the failures untouched, and nothing else
// left in the folder. Files that depend on one another give what their commands one after
// another would. A stop part-way leaves every file heard of done and every other one old or
// complete, never a temporary. Root's batch in a shared folder refuses a planted link.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "codec/Errors.h"
#include "codec/FileBatch.h"
#include "faces/FailureTexts.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;
using codec::Operation;
using codec::TZCompressionLevel;

// What a file of a case is, and so what must become of it.
enum class Role {
  kSmall,                // a few KiB: done side by side
  kEmpty,                // no bytes at all
  kLarge,                // past kParallelThreshold: done alone on every core
  kMissing,              // its source does not exist
  kDestinationIsFolder,  // refused before any work
  kDamaged,              // (uncompress, test) a flipped byte in its deflate data
  kCut,                  // (uncompress, test) its last bytes missing
};

struct BatchCase {
  const char* name;
  Operation operation;
  TZCompressionLevel level;
  std::vector<Role> files;
};

void PrintTo(const BatchCase& c, std::ostream* os) {
  *os << c.name;
}

// `count` small files, with `at` giving other roles at some places.
std::vector<Role> Files(std::size_t count, std::vector<std::pair<std::size_t, Role>> at) {
  std::vector<Role> files(count, Role::kSmall);
  for (const auto& [index, role] : at) files[index] = role;
  return files;
}

const BatchCase kCases[] = {
    {"compress_default_with_failures_and_a_large_file", Operation::kCompress,
     TZCompressionLevel::zcDefault,
     Files(40, {{0, Role::kEmpty},
                {3, Role::kMissing},
                {17, Role::kDestinationIsFolder},
                {25, Role::kLarge},
                {26, Role::kMissing}})},
    {"compress_fastest", Operation::kCompress, TZCompressionLevel::zcNone,
     Files(20, {{7, Role::kMissing}})},
    {"compress_max", Operation::kCompress, TZCompressionLevel::zcMax, Files(20, {})},
    {"compress_one_small_file", Operation::kCompress, TZCompressionLevel::zcDefault, Files(1, {})},
    {"compress_small_between_large",
     Operation::kCompress,
     TZCompressionLevel::zcDefault,
     {Role::kLarge, Role::kSmall, Role::kLarge, Role::kSmall, Role::kSmall}},
    {"uncompress_with_failures_and_a_large_file", Operation::kUncompress,
     TZCompressionLevel::zcDefault,
     Files(30, {{5, Role::kDamaged},
                {12, Role::kCut},
                {13, Role::kEmpty},
                {20, Role::kLarge},
                {28, Role::kMissing},
                {29, Role::kDestinationIsFolder}})},
    {"test_with_failures_and_a_large_file", Operation::kTest, TZCompressionLevel::zcDefault,
     Files(30, {{0, Role::kDamaged}, {12, Role::kCut}, {20, Role::kLarge}, {28, Role::kMissing}})},
};

// The plain content of file `i`: 1 to 16 KiB of text, or what its role says.
Bytes PlainOf(Role role, std::size_t i) {
  if (role == Role::kEmpty) return {};
  if (role == Role::kLarge) return TextLike((3 << 20) + i, static_cast<std::uint32_t>(i));
  return TextLike(1024 + (i * 7919) % (15 * 1024), static_cast<std::uint32_t>(i + 100));
}

// What the observer heard, in order.
class Recorder final : public codec::BatchObserver {
 public:
  void FileStarting(std::size_t index) override {
    heard += "S" + std::to_string(index) + " ";
    starting = index;
  }
  void Progress(std::int64_t, std::int64_t) override {
    if (starting == kNone) heard += "progress-before-start ";
  }
  void FileDone(std::size_t index, std::exception_ptr failure) override {
    heard += "D" + std::to_string(index) + " ";
    starting = kNone;
    ++done;
    std::string outcome = "ok";
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const codec::ECodecError& e) {
      outcome = KindOf(e) + ": " + faces::FailureText(e);
    }
    outcomes.push_back(outcome);
  }
  bool StopRequested() override { return stopAfter >= 0 && done >= stopAfter; }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::string heard;
  std::vector<std::string> outcomes;
  std::size_t starting = kNone;
  std::atomic<int> done = 0;
  int stopAfter = -1;  // asks to stop once it has heard this many files done
};

// The folder of a case: each file's source and destination, and what each held.
struct Prepared {
  std::vector<codec::BatchFile> files;
  std::vector<Bytes> plain;
  std::vector<Bytes> sourceBytes;
  std::vector<Bytes> older;  // the destination before the batch; empty when there was none
  std::set<std::string> entries;
};

const Bytes kOlder = {'o', 'l', 'd', 'e', 'r'};

Prepared Prepare(const TempDir& dir, Operation operation, const std::vector<Role>& roles) {
  Prepared p;
  for (std::size_t i = 0; i < roles.size(); ++i) {
    const Role role = roles[i];
    const std::string name = "f" + std::to_string(i);
    const bool compress = operation == Operation::kCompress;
    const fs::path source = dir / (compress ? name : name + ".zip");
    const fs::path destination = dir / (compress ? name + ".zip" : name);
    p.plain.push_back(PlainOf(role, i));
    Bytes bytes = compress ? p.plain.back() : ZlibStream(p.plain.back());
    if (role == Role::kDamaged) bytes[bytes.size() / 2] ^= 0x55;
    if (role == Role::kCut) bytes.resize(bytes.size() - 3);
    p.sourceBytes.push_back(bytes);
    if (role != Role::kMissing) {
      WriteFile(source, bytes);
      p.entries.insert(source.filename().string());
    }
    p.older.emplace_back();
    if (role == Role::kDestinationIsFolder) {
      fs::create_directory(destination);
      p.entries.insert(destination.filename().string());
    } else if (operation != Operation::kTest && i % 2 == 0) {
      p.older.back() = kOlder;  // every other destination replaces an older file
      WriteFile(destination, kOlder);
      p.entries.insert(destination.filename().string());
    }
    p.files.push_back({source, operation == Operation::kTest ? fs::path() : destination});
  }
  return p;
}

class FileBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(FileBatch, DoesEachFileAsItsOwnCommandAndTellsThemInOrder) {
  const BatchCase& c = GetParam();
  TempDir dir;
  Prepared p = Prepare(dir, c.operation, c.files);
  Recorder recorder;
  codec::RunFileBatch(c.operation, c.level, p.files, recorder);

  std::string expectedHeard;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    expectedHeard += "S" + std::to_string(i) + " D" + std::to_string(i) + " ";
  }
  EXPECT_EQ(recorder.heard, expectedHeard);
  ASSERT_EQ(recorder.outcomes.size(), c.files.size());
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    const Role role = c.files[i];
    const std::string& outcome = recorder.outcomes[i];
    const fs::path& destination = p.files[i].destination;
    SCOPED_TRACE("file " + std::to_string(i));
    switch (role) {
      case Role::kMissing:
        EXPECT_TRUE(outcome.starts_with("EFOpenError: Cannot open file")) << outcome;
        break;
      case Role::kDestinationIsFolder:
        EXPECT_TRUE(outcome.starts_with("EFCreateError: Cannot create file")) << outcome;
        break;
      case Role::kDamaged:
        EXPECT_EQ(outcome, "EZDecompressionError: data error");
        break;
      case Role::kCut:
        EXPECT_EQ(outcome, "EZDecompressionError: unexpected end of data");
        break;
      default:
        EXPECT_EQ(outcome, "ok");
    }
    const bool done = outcome == "ok";
    if (c.operation == Operation::kTest || role == Role::kDestinationIsFolder) continue;
    if (!done) {
      // A failure leaves the older destination as it was, or none.
      if (p.older[i].empty()) {
        EXPECT_FALSE(fs::exists(destination));
      } else {
        EXPECT_EQ(ReadFile(destination), p.older[i]);
      }
      continue;
    }
    p.entries.insert(destination.filename().string());
    const Bytes now = ReadFile(destination);
    if (c.operation == Operation::kUncompress) {
      EXPECT_EQ(now, p.plain[i]);
      continue;
    }
    ASSERT_GE(now.size(), 2u);
    EXPECT_EQ(now[1], codec::LevelRow(c.level).headerFlags);
    EXPECT_EQ(Inflated(now), p.plain[i]);
    if (i % 9 == 1) {
      EXPECT_EQ(RunFilter("pigz -dz", now), p.plain[i]);
    }
  }
  // Nothing beside the sources and destinations: no temporary.
  const std::vector<std::string> entries = dir.Entries();
  EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), p.entries);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileBatch, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop at the start or part-way through many small files: ECancelled; every file heard of
// as done is the new one, every other the older file or the complete new one, and no
// temporary is left.
// A batch whose files depend on one another: a later file reads or writes what an earlier one
// writes. Each row gives the files before, the batch (source -> destination), and what each
// file must then hold: its content after `inflations` restores (0: the bytes themselves).
struct ChainCase {
  const char* name;
  Operation operation;
  std::vector<std::pair<std::string, Bytes>> before;
  std::vector<std::pair<std::string, std::string>> batch;
  struct After {
    std::string file;
    int inflations;
    Bytes content;
  };
  std::vector<After> after;
};

TEST(FileBatchChain, FilesThatDependOnOneAnotherGiveTheirCommandsOneAfterAnother) {
  const Bytes plain = TextLike(5000, 1), other = TextLike(7000, 2);
  const ChainCase cases[] = {
      {"compress_a_file_and_its_stale_zip",
       Operation::kCompress,
       {{"f", plain}, {"f.zip", kOlder}},
       {{"f", "f.zip"}, {"f.zip", "f.zip.zip"}},
       {{"f.zip", 1, plain}, {"f.zip.zip", 2, plain}}},
      {"compress_a_file_and_its_zip_still_to_come",
       Operation::kCompress,
       {{"h", plain}},
       {{"h", "h.zip"}, {"h.zip", "h.zip.zip"}},
       {{"h.zip", 1, plain}, {"h.zip.zip", 2, plain}}},
      {"uncompress_two_names_to_one_file",
       Operation::kUncompress,
       {{"x.zip", ZlibStream(plain)}, {"x.ZIP", ZlibStream(other)}},
       {{"x.zip", "x"}, {"x.ZIP", "x"}},
       {{"x", 0, other}}},
      {"uncompress_a_file_compressed_twice",
       Operation::kUncompress,
       {{"k.zip.zip", ZlibStream(ZlibStream(plain))}},
       {{"k.zip.zip", "k.zip"}, {"k.zip", "k"}},
       {{"k.zip", 1, plain}, {"k", 0, plain}}},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, bytes] : c.before) WriteFile(dir / name, bytes);
    std::vector<codec::BatchFile> files;
    for (const auto& [source, destination] : c.batch) {
      files.push_back({dir / source, dir / destination});
    }
    Recorder recorder;
    codec::RunFileBatch(c.operation, TZCompressionLevel::zcDefault, files, recorder);
    EXPECT_EQ(recorder.outcomes, std::vector<std::string>(files.size(), "ok"));
    for (const auto& after : c.after) {
      SCOPED_TRACE(after.file);
      ASSERT_TRUE(fs::exists(dir / after.file));
      Bytes content = ReadFile(dir / after.file);
      for (int i = 0; i < after.inflations; ++i) content = Inflated(content);
      EXPECT_EQ(content, after.content);
    }
  }
}

TEST(FileBatchStop, LeavesEachFileOldOrCompleteAndNothingElse) {
  for (const int stopAfter : {0, 5}) {
    SCOPED_TRACE("stop after " + std::to_string(stopAfter));
    TempDir dir;
    // More files than the batch begins ahead of the one it tells next.
    Prepared p = Prepare(dir, Operation::kCompress, Files(300, {}));
    Recorder recorder;
    recorder.stopAfter = stopAfter;
    EXPECT_THROW(
        codec::RunFileBatch(Operation::kCompress, TZCompressionLevel::zcDefault, p.files, recorder),
        codec::ECancelled);
    EXPECT_EQ(recorder.done, stopAfter);
    std::size_t untouched = 0;
    for (std::size_t i = 0; i < p.files.size(); ++i) {
      SCOPED_TRACE("file " + std::to_string(i));
      const fs::path& destination = p.files[i].destination;
      const bool exists = fs::exists(destination);
      if (exists) p.entries.insert(destination.filename().string());
      const Bytes now = exists ? ReadFile(destination) : Bytes{};
      const bool isOlder = exists ? now == p.older[i] : p.older[i].empty();
      if (static_cast<int>(i) >= stopAfter && isOlder) {
        ++untouched;
        continue;
      }
      ASSERT_TRUE(exists);
      EXPECT_EQ(Inflated(now), p.plain[i]);
    }
    // The files begun ahead are bounded: most were never begun.
    EXPECT_GT(untouched, p.files.size() / 2);
    const std::vector<std::string> entries = dir.Entries();
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), p.entries);
  }
}

// Root's batch in a sticky, world-writable folder (as /tmp) where another user planted a
// link at one destination, pointing at a file of root's elsewhere: that file is refused
// before any work, as its own command refuses it, the link and root's file stay as they
// were, and the files side by side with it are done.
TEST(FileBatchShared, APlantedLinkIsRefusedAndTheOtherFilesAreDone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, and the user nobody to plant files";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
  const fs::path shared = dir / "shared";
  const fs::path secret = dir / "secret";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  WriteFile(secret, kOlder);
  Prepared p = Prepare(dir, Operation::kCompress, Files(10, {}));
  std::vector<codec::BatchFile> files;
  for (std::size_t i = 0; i < p.files.size(); ++i) {
    const fs::path source = shared / p.files[i].source.filename();
    fs::rename(p.files[i].source, source);
    if (fs::exists(p.files[i].destination)) fs::remove(p.files[i].destination);
    files.push_back({source, shared / p.files[i].destination.filename()});
  }
  const std::string plant =
      "cd '" + shared.string() + "' && runuser -u nobody -- ln -s '" + secret.string() + "' f3.zip";
  ASSERT_EQ(std::system(plant.c_str()), 0) << plant;

  Recorder recorder;
  codec::RunFileBatch(Operation::kCompress, TZCompressionLevel::zcDefault, files, recorder);
  ASSERT_EQ(recorder.outcomes.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    if (i == 3) {
      EXPECT_EQ(recorder.outcomes[i], "EFCreateError: Cannot create file \"" +
                                          files[i].destination.string() + "\". Permission denied");
      EXPECT_TRUE(fs::is_symlink(files[i].destination));
      continue;
    }
    EXPECT_EQ(recorder.outcomes[i], "ok");
    EXPECT_EQ(Inflated(ReadFile(files[i].destination)), p.plain[i]);
  }
  EXPECT_EQ(ReadFile(secret), kOlder);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"secret", "shared"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 20);
}

}  // namespace
