// Where the new file goes, on real files: a name the file system cannot hold is refused before
// the work starts, a name that refuses the finished file is a creation failure too, and a
// writable file in a folder the user may not write is replaced in place.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <thread>
#include <utility>

#include "codec/FileCodec.h"
#include "codec/ProgressObserver.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;

void RunObserved(Command command, const fs::path& source, const fs::path& destination,
                 codec::ProgressObserver* observer) {
  if (command == Command::kCompress) {
    codec::CompressFile(source, destination, codec::TZCompressionLevel::zcDefault, observer);
  } else {
    codec::UncompressFile(source, destination, observer);
  }
}

Bytes SourceFor(Command command, const Bytes& plain) {
  return command == Command::kCompress ? plain : ZlibStream(plain);
}

const char* NameOf(Command command) {
  return command == Command::kCompress ? "compress" : "uncompress";
}

// A source named with 255 characters, the most a name may have: its compressed file's name
// has 259. The source is large enough to take the threaded paths.
TEST(Destination, ANameTooLongIsRefusedBeforeTheWorkStarts) {
  for (const Command command : {Command::kCompress, Command::kUncompress}) {
    SCOPED_TRACE(NameOf(command));
    TempDir dir;
    const std::string source(255, 'n');
    WriteFile(dir / source, SourceFor(command, TextLike(3 << 20)));
    const fs::path destination = dir / (source + ".zip");
    WatchingObserver observer;
    const Outcome outcome =
        Catch([&] { RunObserved(command, dir / source, destination, &observer); });
    EXPECT_EQ(outcome.kind, "EFCreateError");
    EXPECT_EQ(outcome.message,
              "Cannot create file \"" + destination.string() + "\". File name too long");
    EXPECT_EQ(observer.calls, 0) << "the source was read before the name was checked";
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{source});
  }
}

// The destination becomes a folder while the work runs: the finished file cannot take its
// name, which is a failure to create it, and the temporary goes.
TEST(Destination, ANameThatRefusesTheFinishedFileIsACreationFailure) {
  for (const Command command : {Command::kCompress, Command::kUncompress}) {
    SCOPED_TRACE(NameOf(command));
    TempDir dir;
    WriteFile(dir / "src", SourceFor(command, TextLike(200'000)));
    WriteFile(dir / "dst", {'o', 'l', 'd'});
    WatchingObserver observer;
    observer.atEnd = [&] {
      fs::remove(dir / "dst");
      fs::create_directories(dir / "dst" / "inside");
    };
    const Outcome outcome =
        Catch([&] { RunObserved(command, dir / "src", dir / "dst", &observer); });
    EXPECT_EQ(outcome.kind, "EFCreateError");
    EXPECT_EQ(outcome.message,
              "Cannot create file \"" + (dir / "dst").string() + "\". Is a directory");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"dst", "src"}));
    EXPECT_TRUE(fs::exists(dir / "dst" / "inside"));
  }
}

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// A large destination is let go of beside the work once the rename has replaced it (its pages
// freed on a thread of its own): the new content has the name, a second name of the older file
// still reaches its content, and no descriptor of the replaced file stays open.
TEST(Destination, ALargeReplacedFileIsLetGoOfAndNothingOfItStaysOpen) {
  for (const Command command : {Command::kCompress, Command::kUncompress}) {
    SCOPED_TRACE(NameOf(command));
    TempDir dir;
    const Bytes plain = TextLike(200'000);
    WriteFile(dir / "src", SourceFor(command, plain));
    const Bytes older(9 << 20, 'o');
    WriteFile(dir / "dst", older);
    WriteFile(dir / "linked", older);
    fs::create_hard_link(dir / "linked", dir / "linked2");
    const std::size_t before = OpenDescriptors();
    RunObserved(command, dir / "src", dir / "dst", nullptr);
    RunObserved(command, dir / "src", dir / "linked", nullptr);
    EXPECT_EQ(ReadFile(dir / "linked2"), older);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (OpenDescriptors() != before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(OpenDescriptors(), before) << "a descriptor of a replaced file is still open";
    const Bytes expected = command == Command::kCompress ? ReadFile(dir / "linked") : plain;
    EXPECT_EQ(ReadFile(dir / "dst"), expected);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"dst", "linked", "linked2", "src"}));
  }
}

constexpr uid_t kNobody = 65534;

// A folder of root's (0755) that the user "nobody" may read but not write, holding nobody's
// files, and a temporary folder nobody may write.
class LockedFolder {
 public:
  LockedFolder() {
    constexpr auto kOpenToRead = fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec;
    fs::permissions(dir_.path(), kOpenToRead);
    fs::create_directory(folder_);
    fs::permissions(folder_, kOpenToRead);
    fs::create_directory(temporaries_);
    fs::permissions(temporaries_, fs::perms::all | fs::perms::sticky_bit);
  }
  // Puts a file of nobody's with `mode` into the folder.
  void Put(const std::string& name, const Bytes& bytes, mode_t mode = 0644) const {
    WriteFile(folder_ / name, bytes);
    EXPECT_EQ(::chown((folder_ / name).c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(::chmod((folder_ / name).c_str(), mode), 0);
  }
  fs::path operator/(const std::string& name) const { return folder_ / name; }
  const fs::path& Temporaries() const { return temporaries_; }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TempDir dir_;
  fs::path folder_ = dir_ / "locked";
  fs::path temporaries_ = dir_ / "tmp";
};

void LimitFileSize(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG instead
  const rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// As nobody, in a folder of root's: the new content is made in the temporary folder and
// copied over the destination, which stays the same file (same owner, mode and inode). Every
// failure before the copy leaves the older file whole and nothing behind; the other refusals
// stand as they were.
TEST(Destination, AWritableFileInAFolderTheUserMayNotWriteIsReplacedInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away to nobody";
  const Bytes plain = Random(1 << 20, 4);  // keeps its size compressed, past the file limit
  const Bytes olderLong = TextLike(3 << 20, 2);
  const Bytes olderShort = {'o', 'l', 'd'};
  struct Case {
    const char* name;
    Command command;
    const Bytes& older;       // what the destination holds before
    mode_t mode;              // the destination's mode; 0: no destination
    const char* temporaries;  // TMPDIR, relative to the test's folder
    std::function<void()> limit;
    const char* kind;     // empty: replaced
    const char* message;  // "%D": the destination's full name
  };
  const auto none = [] {};
  const Case cases[] = {
      {"compress_over_a_longer_file", Command::kCompress, olderLong, 0644, "tmp", none, "", ""},
      {"uncompress_over_a_shorter_file", Command::kUncompress, olderShort, 0600, "tmp", none, "",
       ""},
      {"read_only_destination", Command::kCompress, olderShort, 0444, "tmp", none, "EFCreateError",
       "Cannot create file \"%D\". Permission denied"},
      {"no_destination", Command::kCompress, olderShort, 0, "tmp", none, "EFCreateError",
       "Cannot create file \"%D\". Permission denied"},
      {"temporary_folder_missing", Command::kUncompress, olderShort, 0644, "tmp/missing", none,
       "EFCreateError", "Cannot create file \"%D\". No such file or directory"},
      {"temporary_cannot_hold_the_content", Command::kUncompress, olderShort, 0644, "tmp",
       [] { LimitFileSize(256 << 10); }, "EWriteError", "Stream write error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockedFolder folder;
    const fs::path source = folder / "w.txt.src";
    const fs::path destination = folder / "w.txt";
    folder.Put("w.txt.src", SourceFor(c.command, plain));
    if (c.mode != 0) folder.Put("w.txt", c.older, c.mode);
    const auto entries = folder.Entries();
    struct stat before {};
    ::stat(destination.c_str(), &before);
    const fs::path temporaries = folder.Temporaries().parent_path() / c.temporaries;

    const Outcome outcome = InChild(
        [&] {
          ::setenv("TMPDIR", temporaries.c_str(), 1);
          c.limit();
          BecomeOrdinaryUser();
        },
        [&] { RunObserved(c.command, source, destination, nullptr); });

    std::string message = c.message;
    if (const auto at = message.find("%D"); at != std::string::npos) {
      message.replace(at, 2, destination.string());
    }
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.message, message);
    EXPECT_EQ(folder.Entries(), entries);
    EXPECT_TRUE(fs::is_empty(folder.Temporaries())) << "a temporary was left behind";
    EXPECT_EQ(ReadFile(source), SourceFor(c.command, plain));
    if (c.mode == 0) continue;
    struct stat after {};
    ASSERT_EQ(::stat(destination.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the destination was not written in place";
    EXPECT_EQ(after.st_uid, kNobody);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    if (*c.kind != '\0') {
      EXPECT_EQ(ReadFile(destination), c.older) << "the older file was harmed";
    } else if (c.command == Command::kUncompress) {
      EXPECT_EQ(ReadFile(destination), plain);
    } else {
      // What the same command writes where nothing stands in its way.
      TempDir reference;
      codec::CompressFile(source, reference / "w.txt", codec::TZCompressionLevel::zcDefault);
      EXPECT_EQ(ReadFile(destination), ReadFile(reference / "w.txt"));
    }
  }
}

}  // namespace
