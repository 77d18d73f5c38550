// Real faults injected under a compress or uncompress: a disk that fills up, a source that
// shrinks while it is read, memory that runs out, sources that are no files, awkward names.
// After each one the error is the right one, and nothing the user had is harmed: an older
// destination is byte-identical, the source unchanged, and no temporary file is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "codec/Errors.h"
#include "codec/FileCodec.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using codec::TZCompressionLevel;
using namespace testing_support;

// A folder holding a source and an older destination, and the promise to check after a fault.
class Scene {
 public:
  Scene(const Bytes& source, const std::string& sourceName, const std::string& destinationName)
      : source_(dir_ / sourceName), destination_(dir_ / destinationName), sourceBytes_(source) {
    WriteFile(source_, source);
    WriteFile(destination_, kOlder);
    entries_ = dir_.Entries();
  }
  const fs::path& Source() const { return source_; }
  const fs::path& Destination() const { return destination_; }
  const TempDir& Dir() const { return dir_; }

  void ExpectNothingHarmed(bool sourceUnchanged = true) const {
    EXPECT_EQ(ReadFile(destination_), kOlder) << "the older destination was touched";
    EXPECT_EQ(dir_.Entries(), entries_) << "a temporary file was left behind";
    if (sourceUnchanged) {
      EXPECT_EQ(ReadFile(source_), sourceBytes_);
    }
  }

 private:
  inline static const Bytes kOlder = {'o', 'l', 'd'};
  TempDir dir_;
  fs::path source_;
  fs::path destination_;
  Bytes sourceBytes_;
  std::vector<std::string> entries_;
};

void LimitFileSize(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG instead
  const rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(FaultInjection, DiskFullPartWayIsAWriteErrorForBothCommands) {
  // Random bytes keep their size when compressed; the limit falls in the middle.
  const Bytes plain = Random(3 << 20, 9);
  {
    Scene scene(plain, "data", "data.zip");
    const Outcome failure = InChild([] { LimitFileSize(1 << 20); },
                                    [&] {
                                      codec::CompressFile(scene.Source(), scene.Destination(),
                                                          TZCompressionLevel::zcDefault);
                                    });
    EXPECT_EQ(failure.kind, "EWriteError");
    EXPECT_EQ(failure.message, "Stream write error");
    scene.ExpectNothingHarmed();
  }
  {
    Scene scene(ZlibStream(plain), "data.zip", "data");
    const Outcome failure =
        InChild([] { LimitFileSize(1 << 20); },
                [&] { codec::UncompressFile(scene.Source(), scene.Destination()); });
    EXPECT_EQ(failure.kind, "EWriteError");
    EXPECT_EQ(failure.message, "Stream write error");
    scene.ExpectNothingHarmed();
  }
}

TEST(FaultInjection, SourceShrinkingWhileReadIsAReadError) {
  // The first read of the source wakes a watcher that cuts the file short; the codec is then
  // far from the end of a file that no longer has the size it had when it was opened.
  Scene scene(TextLike(48 << 20, 3), "data", "data.zip");
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, scene.Source().c_str(), IN_ACCESS), 0);
  std::thread shrinker([&] {
    char event[sizeof(inotify_event) + 256];
    if (::read(watch, event, sizeof event) > 0) ::truncate(scene.Source().c_str(), 4096);
  });
  const Outcome failure = Catch(
      [&] { codec::CompressFile(scene.Source(), scene.Destination(), TZCompressionLevel::zcMax); });
  shrinker.join();
  ::close(watch);
  EXPECT_EQ(failure.kind, "EReadError");
  EXPECT_EQ(failure.message, "Stream read error");
  scene.ExpectNothingHarmed(/*sourceUnchanged=*/false);
  EXPECT_EQ(fs::file_size(scene.Source()), 4096u) << "the source is only ever read";
}

TEST(FaultInjection, RunningOutOfMemoryIsReportedNotACrash) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer reserves its own address space; a limit on it says nothing";
#endif
  // The serial path for a small file, the threaded one for a large file.
  for (const std::size_t size : {std::size_t{200'000}, std::size_t{8 << 20}}) {
    SCOPED_TRACE(size);
    Scene scene(TextLike(size), "data", "data.zip");
    const std::string command = std::string(OUT_OF_MEMORY_CHILD) + " '" + scene.Source().string() +
                                "' '" + scene.Destination().string() + "' 64";
    const Bytes printed = RunFilter(command, {});
    EXPECT_EQ(std::string(printed.begin(), printed.end()), "EOutOfMemory|Out of memory");
    scene.ExpectNothingHarmed();
  }
}

TEST(FaultInjection, SourcesThatAreNoFilesAreRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A writer that never writes: reading it would wait forever.
  const int writer = ::open((dir / "fifo").c_str(), O_RDWR | O_NONBLOCK);
  const std::pair<fs::path, std::string> cases[] = {
      {dir / "fifo", "Cannot open file \"" + (dir / "fifo").string() + "\". Not a regular file"},
      {"/dev/zero", "Cannot open file \"/dev/zero\". Not a regular file"},
      {"/dev/null", "Cannot open file \"/dev/null\". Not a regular file"},
  };
  for (const auto& [source, message] : cases) {
    const Outcome failure = Catch([&, source = source] {
      codec::CompressFile(source, dir / "out.zip", TZCompressionLevel::zcDefault);
    });
    EXPECT_EQ(failure.kind, "EFOpenError") << source;
    EXPECT_EQ(failure.message, message);
  }
  ::close(writer);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"fifo"});
}

TEST(FaultInjection, AwkwardNamesWorkOrFailClearly) {
  TempDir dir;
  const Bytes plain = TextLike(5000);
  for (const std::string name :
       {"Résumé – ünïcödé.txt", "new\nline", " lead and trail ", "日本語"}) {
    SCOPED_TRACE(name);
    WriteFile(dir / name, plain);
    codec::CompressFile(dir / name, dir / (name + ".zip"), TZCompressionLevel::zcDefault);
    fs::remove(dir / name);
    codec::UncompressFile(dir / (name + ".zip"), dir / name);
    EXPECT_EQ(ReadFile(dir / name), plain);
  }

  const std::string tooLong(300, 'n');
  EXPECT_EQ(Catch([&] {
              codec::CompressFile(dir / tooLong, dir / (tooLong + ".zip"),
                                  TZCompressionLevel::zcDefault);
            }).message,
            "Cannot open file \"" + (dir / tooLong).string() + "\". File name too long");

  // A destination whose name is at the limit still gets its temporary beside it.
  const std::string longest(251, 'x');
  WriteFile(dir / longest, plain);
  codec::CompressFile(dir / longest, dir / (longest + ".zip"), TZCompressionLevel::zcDefault);
  EXPECT_TRUE(fs::exists(dir / (longest + ".zip")));

  // "Uncompress" of a box holding just ".zip" leaves no name to create.
  WriteFile(dir / ".zip", ZlibStream(plain));
  const Outcome empty = Catch([&] { codec::UncompressFile(dir / ".zip", ""); });
  EXPECT_EQ(empty.kind, "EFCreateError");
  EXPECT_NE(empty.message.find("No such file or directory"), std::string::npos) << empty.message;
}

TEST(FaultInjection, DestinationFolderThatIsNotWritableIsACreateError) {
  Scene scene(TextLike(1000), "data", "data.zip");
  fs::permissions(scene.Dir().path(), fs::perms::owner_read | fs::perms::owner_exec |
                                          fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  // Root may write anywhere, so the attempt is made as an ordinary user when tests run as root.
  const Outcome failure = InChild(BecomeOrdinaryUser, [&] {
    codec::CompressFile(scene.Source(), scene.Destination(), TZCompressionLevel::zcDefault);
  });
  fs::permissions(scene.Dir().path(), fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(failure.kind, "EFCreateError");
  EXPECT_EQ(failure.message,
            "Cannot create file \"" + scene.Destination().string() + "\". Permission denied");
  scene.ExpectNothingHarmed();
}

// Every way two names can reach one file. Writing the destination would destroy the source
// as it is read, so each is refused before anything is written.
TEST(FaultInjection, ADestinationThatIsTheSourceIsRefused) {
  struct Case {
    const char* name;
    Command command;
    const char* source;
    const char* destination;
    // Makes `destination` (or the folder it is in) reach `source` inside the folder.
    std::function<void(const TempDir&)> link;
  };
  const Case cases[] = {
      {"uncompress_onto_a_link_to_the_source", Command::kUncompress, "s.zip", "s",
       [](const TempDir& d) { fs::create_symlink("s.zip", d / "s"); }},
      {"compress_onto_a_link_to_the_source", Command::kCompress, "t", "t.zip",
       [](const TempDir& d) { fs::create_symlink("t", d / "t.zip"); }},
      {"compress_onto_a_hard_link", Command::kCompress, "h", "h.zip",
       [](const TempDir& d) { fs::create_hard_link(d / "h", d / "h.zip"); }},
      {"uncompress_onto_a_hard_link", Command::kUncompress, "u.zip", "u",
       [](const TempDir& d) { fs::create_hard_link(d / "u.zip", d / "u"); }},
      {"source_is_a_link_to_the_destination", Command::kCompress, "l", "l.zip",
       [](const TempDir& d) {
         fs::rename(d / "l", d / "l.zip");
         fs::create_symlink("l.zip", d / "l");
       }},
      {"one_folder_by_two_paths", Command::kCompress, "real/f", "alias/f",
       [](const TempDir& d) { fs::create_directory_symlink("real", d / "alias"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir / "real");
    const Bytes plain = TextLike(20'000);
    const Bytes sourceBytes = c.command == Command::kCompress ? plain : ZlibStream(plain);
    WriteFile(dir / c.source, sourceBytes);
    c.link(dir);
    const auto entries = dir.Entries();
    const Outcome failure =
        Catch([&] { RunCommand(c.command, dir / c.source, dir / c.destination); });
    EXPECT_EQ(failure.kind, "EFCreateError");
    EXPECT_EQ(failure.message, "Cannot create file \"" + (dir / c.destination).string() +
                                   "\". It is the source file itself");
    EXPECT_EQ(ReadFile(dir / c.source), sourceBytes);
    EXPECT_EQ(dir.Entries(), entries);
  }
}

// Mode 0444 says "do not overwrite this"; replacing by rename would need only the folder's
// write permission, which the user has here.
TEST(FaultInjection, AReadOnlyDestinationIsRefusedForAnOrdinaryUser) {
  for (const Command command : {Command::kCompress, Command::kUncompress}) {
    SCOPED_TRACE(command == Command::kCompress ? "compress" : "uncompress");
    const Bytes plain = TextLike(20'000);
    Scene scene(command == Command::kCompress ? plain : ZlibStream(plain), "data", "data.out");
    fs::permissions(scene.Dir().path(), fs::perms::all);
    fs::permissions(scene.Destination(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Outcome failure = InChild(
        BecomeOrdinaryUser, [&] { RunCommand(command, scene.Source(), scene.Destination()); });
    EXPECT_EQ(failure.kind, "EFCreateError");
    EXPECT_EQ(failure.message,
              "Cannot create file \"" + scene.Destination().string() + "\". Permission denied");
    scene.ExpectNothingHarmed();
  }
}

// The bytes written so far by process `pid`, from the system's own count.
std::int64_t BytesWrittenBy(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

// Asks the codec to stop never, but holds the command (for good) at the first question it asks
// once the process has written `bytes`, after telling `ready` so. The codec asks before each
// read of the source and once more before the result replaces the destination, after the last
// write, so a command whose output is larger is held before it could end, however fast.
class HoldingObserver final : public codec::ProgressObserver {
 public:
  HoldingObserver(std::int64_t bytes, int ready) : bytes_(bytes), ready_(ready) {}
  void Progress(std::int64_t, std::int64_t) override {}
  bool StopRequested() override {
    if (BytesWrittenBy(::getpid()) < bytes_) return false;
    const char held = 'h';
    if (::write(ready_, &held, 1) != 1) ::_exit(4);
    for (;;) ::pause();
  }

 private:
  std::int64_t bytes_;
  int ready_;
};

// A command killed part-way (a force quit, a crash, a power cut) leaves the folder exactly as
// it was: no temporary, however much was written, and the older destination untouched.
TEST(FaultInjection, ACommandKilledPartWayLeavesNothingBehind) {
  for (const Command command : {Command::kCompress, Command::kUncompress}) {
    SCOPED_TRACE(command == Command::kCompress ? "compress" : "uncompress");
    Scene scene(command == Command::kCompress ? TextLike(96 << 20, 5) : ZlibStreamOfZeros(512),
                "big", "big.out");
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      // Held once it has written a good part of its output (1 MiB of the tens it writes).
      HoldingObserver holding(1 << 20, ready[1]);
      try {
        if (command == Command::kCompress) {
          codec::CompressFile(scene.Source(), scene.Destination(), TZCompressionLevel::zcMax,
                              &holding);
        } else {
          codec::UncompressFile(scene.Source(), scene.Destination(), &holding);
        }
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    const bool wasHeld = AwaitReadable(ready[0], "the command to be held or to end") &&
                         ::read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
    EXPECT_TRUE(wasHeld) << "the command ended without being held";
    ::kill(child, SIGKILL);
    const int status = WaitForChild(child, "the killed command");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    scene.ExpectNothingHarmed();
  }
}

}  // namespace
