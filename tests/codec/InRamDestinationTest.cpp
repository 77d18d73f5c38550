// A destination in RAM (tmpfs), where the writer takes room for what comes while it has
// nothing to write: the room is filled or given back and never seen as content, a refusal of
// room is no failure where the writes fit, a file system too full for the content is the usual
// write error and keeps nothing, and root's restores among another user's files there leave
// what they leave on a disk. Each file system is a tmpfs of its own, mounted by root in a
// mount namespace of the test's own process, so that its free room is the test's to count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/FileCodec.h"
#include "codec/platform/FileServices.h"
#include "tests/codec/SharedFolder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;

constexpr std::int64_t kPage = 4096;
constexpr std::int64_t kMiB = 1 << 20;

std::int64_t Pages(std::int64_t bytes) {
  return (bytes + kPage - 1) / kPage;
}

// A tmpfs of `size` bytes on a fresh folder, seen by this process alone; gone with it.
class PrivateTmpfs {
 public:
  explicit PrivateTmpfs(std::int64_t size) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ADD_FAILURE() << "no mount namespace of the test's own: " << std::strerror(errno);
      return;
    }
    const std::string options = "size=" + std::to_string(size) + ",mode=0755";
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
      ADD_FAILURE() << "cannot mount a tmpfs: " << std::strerror(errno);
      return;
    }
    mounted_ = true;
    struct statfs fileSystem {};
    EXPECT_EQ(::statfs(dir_.path().c_str(), &fileSystem), 0);
    EXPECT_EQ(fileSystem.f_type, TMPFS_MAGIC);
  }
  ~PrivateTmpfs() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  PrivateTmpfs(const PrivateTmpfs&) = delete;
  PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

  bool Mounted() const { return mounted_; }
  fs::path operator/(const std::string& name) const { return dir_ / name; }
  // The pages the file system holds (files, folders and room taken) beyond those it started
  // with.
  std::int64_t PagesUsed() const {
    struct statvfs status {};
    EXPECT_EQ(::statvfs(dir_.path().c_str(), &status), 0);
    return static_cast<std::int64_t>(status.f_blocks - status.f_bfree);
  }
  std::vector<std::string> Entries() const { return dir_.Entries(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

#define REQUIRE_ROOT_AND_TMPFS(tmpfs)                                              \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to mount a tmpfs of its own"; \
  if (!(tmpfs).Mounted()) return

std::vector<std::string> EntriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::int64_t BlocksOf(const fs::path& name) {
  struct stat status {};
  EXPECT_EQ(::stat(name.c_str(), &status), 0) << name;
  return static_cast<std::int64_t>(status.st_blocks);
}

// The room taken ahead of the writes, however the content then ends: the file holds exactly
// its content, its size is that content's, and the file system keeps no page past it.
TEST(InRamDestination, RoomTakenAheadIsFilledOrGivenBackAndNeverSeenAsContent) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to mount a tmpfs of its own";
  struct Case {
    const char* name;
    std::int64_t expected;   // ExpectAtLeast()
    std::int64_t before;     // written, then dropped by Restart() (none: 0)
    std::int64_t written;    // the content
    bool flushFirst;         // Flush() before Commit()
    std::int64_t roomAhead;  // what the steps take before any write
  };
  const Case cases[] = {
      {"less_written_than_expected", 3 * kMiB + 5, 0, kMiB + 3, false, 3 * kMiB + 5},
      {"as_much_as_expected", 2 * kMiB, 0, 2 * kMiB, false, 2 * kMiB},
      {"more_written_than_expected", kMiB, 0, 3 * kMiB + 7, false, kMiB},
      {"restarted_after_part", 4 * kMiB, kMiB, kMiB / 2 + 1, false, 4 * kMiB},
      {"flushed_then_committed", 40 * kMiB, 0, 100, true, 32 * kMiB},
      {"nothing_written", 2 * kMiB, 0, 0, false, 2 * kMiB},
  };
  PrivateTmpfs tmpfs(128 * kMiB);
  REQUIRE_ROOT_AND_TMPFS(tmpfs);
  WriteFile(tmpfs / "source", Bytes{'s'});
  const codec::SourceFile source(tmpfs / "source");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path destination = tmpfs / c.name;
    const std::int64_t pagesBefore = tmpfs.PagesUsed();
    const Bytes content = Random(static_cast<std::size_t>(c.written), 7);
    {
      codec::ReplacingFile output(destination, source);
      output.ExpectAtLeast(c.expected);
      while (output.PrepareAhead()) {
      }
      // Whether the path under test was taken at all: the steps took the room.
      EXPECT_EQ(tmpfs.PagesUsed() - pagesBefore, Pages(c.roomAhead));
      if (c.before > 0) {
        output.Write(Random(static_cast<std::size_t>(c.before), 3));
        output.Restart();
        while (output.PrepareAhead()) {
        }
      }
      output.Write(content);
      if (c.flushFirst) output.Flush();
      output.Commit();
    }
    EXPECT_EQ(ReadFile(destination), content);
    EXPECT_EQ(BlocksOf(destination) * 512, Pages(c.written) * kPage)
        << "room past the content's end was kept";
    EXPECT_EQ(tmpfs.PagesUsed() - pagesBefore, Pages(c.written));
  }
}

// A file system with less room than asked for: the steps end at its refusal, and the writes
// that fit in it succeed, as they would without any room taken.
TEST(InRamDestination, RoomRefusedIsNoFailureWhereTheWritesFit) {
  PrivateTmpfs tmpfs(4 * kMiB);
  REQUIRE_ROOT_AND_TMPFS(tmpfs);
  WriteFile(tmpfs / "source", Bytes{'s'});
  const codec::SourceFile source(tmpfs / "source");
  const Bytes content = Random(3 * kMiB + 5, 11);
  {
    codec::ReplacingFile output(tmpfs / "out", source);
    output.ExpectAtLeast(64 * kMiB);
    int steps = 0;
    while (output.PrepareAhead()) ++steps;
    EXPECT_LT(steps, 4) << "room taken past what the file system holds";
    output.Write(content);
    output.Commit();
  }
  EXPECT_EQ(ReadFile(tmpfs / "out"), content);
  EXPECT_EQ(BlocksOf(tmpfs / "out") * 512, Pages(content.size()) * kPage);
}

// A restore whose content does not fit: the program's write error, the older destination as it
// was, no temporary, and every page the work took given back. For this program's files (the
// pieces on every core) and zlib's one-piece streams (restored in chunks or on one thread).
TEST(InRamDestination, AFileSystemTooFullIsTheUsualWriteErrorAndKeepsNothing) {
  PrivateTmpfs tmpfs(4 * kMiB);
  REQUIRE_ROOT_AND_TMPFS(tmpfs);
  const Bytes plain = Random(6 * kMiB, 5);
  TempDir stage;
  WriteFile(stage / "plain", plain);
  codec::CompressFile(stage / "plain", stage / "ours.zip", codec::TZCompressionLevel::zcDefault);
  WriteFile(stage / "zlib.zip", ZlibStream(plain));
  WriteFile(tmpfs / "data", Bytes{'o', 'l', 'd'});
  for (const char* stream : {"ours.zip", "zlib.zip"}) {
    SCOPED_TRACE(stream);
    const std::vector<std::string> entries = tmpfs.Entries();
    const std::int64_t pagesBefore = tmpfs.PagesUsed();
    const Outcome failure =
        Catch([&] { codec::UncompressFileAt(stage / stream, 0, tmpfs / "data"); });
    EXPECT_EQ(failure.kind, "EWriteError");
    EXPECT_EQ(failure.message, "Stream write error");
    EXPECT_EQ(ReadFile(tmpfs / "data"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(tmpfs.Entries(), entries) << "a temporary was left";
    EXPECT_EQ(tmpfs.PagesUsed(), pagesBefore) << "room was kept after the failure";
  }
}

// Root restores large files (the pieces on every core, with room taken ahead) among files the
// user nobody prepared in a sticky world-writable folder and a setgid one of theirs, on a
// tmpfs: what nobody planted at a destination's name is refused and stays, root's private file
// is untouched, and a restored file takes the source's bits and group, no set-id bit, and
// holds exactly its content, also when the file system fills up part way.
TEST(InRamDestination, RootsRestoresAmongAnotherUsersFilesLeaveWhatADiskWould) {
  PrivateTmpfs tmpfs(128 * kMiB);
  REQUIRE_ROOT_AND_TMPFS(tmpfs);
  const Bytes plain = TextLike(12 * kMiB, 4);
  TempDir stage;
  WriteFile(stage / "plain", plain);
  codec::CompressFile(stage / "plain", stage / "big.zip", codec::TZCompressionLevel::zcDefault);
  ASSERT_GE(fs::file_size(stage / "big.zip"), 2u << 20) << "too small for the pieces";
  fs::permissions(stage.path(),
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(stage / "big.zip", fs::perms::owner_all | fs::perms::others_read);
  const fs::path sticky = tmpfs / "sticky", setgid = tmpfs / "setgid", mine = tmpfs / "private";
  fs::create_directory(sticky);
  fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
  fs::create_directory(mine);
  fs::permissions(mine, fs::perms::owner_all);
  WriteFile(mine / "victim", Bytes{'r', 'o', 'o', 't', '\n'});
  fs::create_directory(setgid);
  ASSERT_EQ(::chown(setgid.c_str(), kNobody, kNoGroup), 0);
  ASSERT_EQ(::chmod(setgid.c_str(), 02777), 0);
  const std::string big = (stage / "big.zip").string();
  RunAs("nobody", sticky,
        "cp " + big + " fifo.zip && mkfifo fifo && cp " + big + " link.zip && ln -s " +
            (mine / "victim").string() + " link && cp " + big + " open.zip && chmod 0640 open.zip");
  RunAs("nobody", setgid,
        "cp " + big + " kept.zip && chmod 0640 kept.zip && cp " + big +
            " full.zip && printf theirs > full && chmod 0664 full");

  struct Case {
    fs::path source;
    const char* reason;  // empty: restored; else the text after the name
  };
  const Case cases[] = {
      {sticky / "fifo.zip", "Not a regular file"},
      {sticky / "link.zip", "Permission denied"},
      {sticky / "open.zip", ""},
      {setgid / "kept.zip", ""},
      {setgid / "full.zip", "full"},  // no room left for it: the write error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.string());
    fs::path destination = c.source;
    destination.replace_extension();
    const std::string reason = c.reason;
    if (reason == "full") {
      // Room for half the content; the filler is root's, beside the folders.
      struct statvfs status {};
      ASSERT_EQ(::statvfs(sticky.c_str(), &status), 0);
      const auto free = static_cast<std::int64_t>(status.f_bavail * status.f_frsize);
      const int filler = ::open((tmpfs / "filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(filler, 0);
      ASSERT_EQ(::fallocate(filler, 0, 0, free - static_cast<std::int64_t>(plain.size()) / 2), 0);
      ::close(filler);
    }
    const std::int64_t pagesBefore = tmpfs.PagesUsed();
    const Outcome outcome = Catch([&] { codec::UncompressFile(c.source, destination); });
    if (reason.empty()) {
      EXPECT_EQ(outcome.kind, "") << outcome.message;
      EXPECT_EQ(ReadFile(destination), plain);
      struct stat status {};
      ASSERT_EQ(::lstat(destination.c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0640u) << "not the source's bits";
      EXPECT_EQ(status.st_uid, kRoot);
      EXPECT_EQ(status.st_gid, kNoGroup) << "not the source's group";
      EXPECT_EQ(status.st_blocks * 512, Pages(plain.size()) * kPage) << "room kept past the end";
    } else if (reason == "full") {
      EXPECT_EQ(outcome.kind, "EWriteError");
      EXPECT_EQ(outcome.message, "Stream write error");
      EXPECT_EQ(ReadFile(destination), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));
      EXPECT_EQ(tmpfs.PagesUsed(), pagesBefore) << "room was kept after the failure";
    } else {
      EXPECT_EQ(outcome.kind, "EFCreateError");
      EXPECT_EQ(outcome.message, "Cannot create file \"" + destination.string() + "\". " + reason);
      EXPECT_EQ(tmpfs.PagesUsed(), pagesBefore);
    }
  }
  struct stat status {};
  ASSERT_EQ(::lstat((sticky / "fifo").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the planted FIFO was replaced";
  ASSERT_EQ(::lstat((sticky / "link").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the planted link was replaced";
  EXPECT_EQ(ReadFile(mine / "victim"), (Bytes{'r', 'o', 'o', 't', '\n'}));
  EXPECT_EQ(EntriesOf(sticky),
            (std::vector<std::string>{"fifo", "fifo.zip", "link", "link.zip", "open", "open.zip"}))
      << "a temporary was left";
  EXPECT_EQ(EntriesOf(setgid), (std::vector<std::string>{"full", "full.zip", "kept", "kept.zip"}))
      << "a temporary was left";
}

}  // namespace
