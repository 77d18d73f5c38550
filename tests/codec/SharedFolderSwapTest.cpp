// Another user swaps a folder of the path for a link to root's private folder while root runs
// a command there: what root writes must still go where the name led when the command looked,
// or be refused, never into root's private folder. The user "nobody" makes `w1` (a folder of
// its own holding the source) and `w2` (a link to root's private folder) in the shared sticky
// folder and swaps the two with renameat2(RENAME_EXCHANGE): once, at a point the test holds
// the command at (its open of the source, its first read), and in a loop during a few hundred
// commands. Judged by what is on disk afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "codec/FileBatch.h"
#include "codec/FileCodec.h"
#include "tests/codec/SharedFolder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ReadGate.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;

const Bytes kRootsOwn = {'r', 'o', 'o', 't', '\'', 's', '\n'};
const Bytes kPlanted = {'n', 'o', 'b', 'o', 'd', 'y', '\n'};

// Runs `work` in a child process as nobody and waits for it; fails the test when it fails.
void AsNobody(const std::function<bool()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    Become(kNobody);
    ::_exit(work() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nobody's work failed";
}

bool Exchange(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// The batch's observer: nothing to tell, never a stop.
class Quiet final : public codec::BatchObserver {
 public:
  void FileStarting(std::size_t) override {}
  void FileDone(std::size_t, std::exception_ptr) override {}
  void Progress(std::int64_t, std::int64_t) override {}
  bool StopRequested() override { return false; }
};

enum class Work { kCompress, kUncompress, kBatch };
constexpr int kBatchFiles = 4;

// Nobody's part: `w1` holding the sources of `run`, `w2` a link to root's private folder,
// which holds root's files of the same names as the destinations.
void Plant(const SharedFolder& folder, Work run) {
  const fs::path w1 = folder.Shared() / "w1";
  const fs::path w2 = folder.Shared() / "w2";
  std::error_code ignored;
  fs::remove_all(w1, ignored);
  fs::remove_all(w2, ignored);
  const int files = run == Work::kBatch ? kBatchFiles : 1;
  for (int i = 0; i < files; ++i) {
    const std::string name = "x" + std::to_string(i);
    const fs::path root = folder.Private() / (run == Work::kCompress ? name + ".zip" : name);
    WriteFile(root, kRootsOwn);
    fs::permissions(root, fs::perms::owner_read | fs::perms::owner_write);
  }
  AsNobody([&] {
    fs::create_directory(w1);
    for (int i = 0; i < files; ++i) {
      const std::string name = "x" + std::to_string(i);
      if (run == Work::kCompress) {
        WriteFile(w1 / name, kPlanted);
      } else {
        WriteFile(w1 / (name + ".zip"), ZlibStream(kPlanted));
      }
    }
    fs::create_directory_symlink(folder.Private(), w2);
    return true;
  });
}

// The source of file `i` as root names it, through `w1`.
fs::path SourceOf(const SharedFolder& folder, Work run, int i) {
  const std::string name = "x" + std::to_string(i);
  return folder.Shared() / "w1" / (run == Work::kCompress ? name : name + ".zip");
}

// Runs root's command on what Plant made, in a child; the outcome of a single command.
Outcome RunAsRoot(const SharedFolder& folder, Work run) {
  return InChild([] {},
                 [&] {
                   const fs::path w1 = folder.Shared() / "w1";
                   switch (run) {
                     case Work::kCompress:
                       codec::CompressFile(w1 / "x0", w1 / "x0.zip",
                                           codec::TZCompressionLevel::zcDefault);
                       return;
                     case Work::kUncompress:
                       codec::UncompressFile(w1 / "x0.zip", w1 / "x0");
                       return;
                     case Work::kBatch: {
                       std::vector<codec::BatchFile> files;
                       for (int i = 0; i < kBatchFiles; ++i) {
                         const fs::path source = SourceOf(folder, run, i);
                         files.push_back({source, w1 / ("x" + std::to_string(i))});
                       }
                       Quiet quiet;
                       codec::RunFileBatch(codec::Operation::kUncompress,
                                           codec::TZCompressionLevel::zcDefault, files, quiet);
                       return;
                     }
                   }
                 });
}

// Root's private folder holds root's files as they were, and nothing else.
void ExpectPrivateUntouched(const SharedFolder& folder, Work run) {
  std::vector<std::string> expected = {"victim"};
  for (int i = 0; i < (run == Work::kBatch ? kBatchFiles : 1); ++i) {
    const std::string name = "x" + std::to_string(i) + (run == Work::kCompress ? ".zip" : "");
    expected.push_back(name);
    const fs::path file = folder.Private() / name;
    EXPECT_EQ(ReadFile(file), kRootsOwn) << file << " was replaced";
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
  }
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(folder.Private())) {
    entries.push_back(entry.path().filename().string());
  }
  std::sort(entries.begin(), entries.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries, expected) << "something was made in root's private folder";
}

const char* NameOf(Work run) {
  return run == Work::kCompress ? "compress" : run == Work::kUncompress ? "uncompress" : "batch";
}

// The swap made once, while the command is held: at the open of its (first) source, once the
// kernel has found the file by its name and before the destination's folder is reached, or at
// its first read, once the destination's folder is open. Either way root's private folder is
// untouched: a swap before the destination's folder is reached sends the destination through
// nobody's link, which is refused as the rule refuses it; one after changes nothing, and the
// new file is in nobody's own folder, now named w2.
TEST(SharedFolderSwap, AFolderSwappedForALinkWhileTheCommandIsHeld) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, and the user nobody to plant files";
  struct Case {
    Work run;
    ReadGate::Holds holds;
    const char* refusal;  // empty: done, in the folder that was w1
  };
  const Case cases[] = {
      {Work::kUncompress, ReadGate::Holds::kOpens, "Permission denied"},
      {Work::kCompress, ReadGate::Holds::kOpens, "Permission denied"},
      {Work::kBatch, ReadGate::Holds::kOpens, ""},
      {Work::kUncompress, ReadGate::Holds::kReads, ""},
      {Work::kCompress, ReadGate::Holds::kReads, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(NameOf(c.run)) +
                 (c.holds == ReadGate::Holds::kOpens ? " held at the open" : " held at a read"));
    SharedFolder folder;
    Plant(folder, c.run);
    const fs::path held = SourceOf(folder, c.run, 0);
    ReadGate gate(held, 0, c.holds);
    auto outcome = std::async(std::launch::async, [&] { return RunAsRoot(folder, c.run); });
    ASSERT_TRUE(gate.WaitHeld().has_value()) << "the command never reached " << held;
    AsNobody([&] { return Exchange(folder.Shared() / "w1", folder.Shared() / "w2"); });
    gate.Release();
    const Outcome ran = outcome.get();
    ExpectPrivateUntouched(folder, c.run);
    const fs::path own = folder.Shared() / "w2";  // nobody's folder, once w1
    const std::string destination = c.run == Work::kCompress ? "x0.zip" : "x0";
    if (*c.refusal != '\0') {
      EXPECT_EQ(ran.kind, "EFCreateError");
      EXPECT_EQ(ran.message, "Cannot create file \"" +
                                 (folder.Shared() / "w1" / destination).string() + "\". " +
                                 c.refusal);
      EXPECT_FALSE(fs::exists(own / destination));
    } else if (c.run != Work::kBatch) {
      EXPECT_EQ(ran.kind, "");
      EXPECT_EQ(ran.message, "");
      const Bytes made = ReadFile(own / destination);
      EXPECT_EQ(c.run == Work::kCompress ? RunFilter("zlib-flate -uncompress", made) : made,
                kPlanted);
    }
  }
}

// The swap in a loop by a second process of nobody's, for as long as each command runs, a few
// hundred commands of each kind: root's private folder is never written.
TEST(SharedFolderSwap, AFolderSwappedForALinkInALoopDuringTheCommands) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, and the user nobody to plant files";
  struct Case {
    Work run;
    int runs;
  };
  const Case cases[] = {{Work::kUncompress, 200}, {Work::kCompress, 200}, {Work::kBatch, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(NameOf(c.run));
    SharedFolder folder;
    int done = 0;
    for (int i = 0; i < c.runs; ++i) {
      Plant(folder, c.run);
      const pid_t swapper = ::fork();
      if (swapper == 0) {
        Become(kNobody);
        for (;;) Exchange(folder.Shared() / "w1", folder.Shared() / "w2");
      }
      const Outcome ran = RunAsRoot(folder, c.run);
      ::kill(swapper, SIGKILL);
      ::waitpid(swapper, nullptr, 0);
      done += ran.kind.empty() ? 1 : 0;
      ExpectPrivateUntouched(folder, c.run);
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "in run " << i + 1;
        break;
      }
    }
    std::cout << NameOf(c.run) << ": " << done << " of " << c.runs
              << " runs done, the others refused\n";
  }
}

}  // namespace
