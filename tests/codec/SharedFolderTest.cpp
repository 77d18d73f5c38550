// Another user of the machine shares a sticky, world-writable folder (as /tmp is) with root,
// who runs the commands there. Whatever that user planted beforehand (links to root's files,
// FIFOs, set-id programs, files of their own) must not turn what root writes against root,
// and what root writes keeps root's private files private. Each case is prepared by the user
// "nobody" through runuser, as that user would, and judged by what is on disk afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codec/FileCodec.h"
#include "tests/codec/SharedFolder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;

// The whole content of a file that may not report its size (/proc, /sys).
std::string ReadWhole(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string AsText(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string Inflated(const fs::path& name) {
  return AsText(RunFilter("zlib-flate -uncompress", ReadFile(name)));
}

// What one name holds afterwards. `path` is in the shared folder unless absolute.
struct Expect {
  std::string path;
  enum Kind { kFile, kCompressedFile, kLink, kFifo, kCharDevice, kAbsent } kind;
  std::string content;  // kFile: the bytes; kCompressedFile: what they restore to; kLink: target
  mode_t mode = 0;      // files: the permission bits, set-id bits included
  uid_t owner = kRoot;
  int group = -1;  // files: the group, where it matters
};

struct Case {
  const char* name;
  std::string asRoot;    // sh, as root in the shared folder, before `asNobody`
  std::string asNobody;  // sh, as nobody in the shared folder; $STAGE holds root's samples
  Command command;
  std::string file;  // the source; its destination follows the window's naming
  uid_t runAs;
  const char* reason;  // empty: success; else the text after "Cannot create file "...". "
  std::vector<Expect> after;
  std::vector<std::string> entries;  // what the shared folder holds afterwards
  bool sourceRefused = false;        // the reason follows "Cannot open file "<source>". " instead
};

void Check(const Expect& expect, const SharedFolder& folder) {
  const fs::path path = expect.path.front() == '/'
                            ? fs::path(expect.path)
                            : folder.Shared() / folder.Substituted(expect.path);
  SCOPED_TRACE(path.string());
  struct stat status {};
  if (expect.kind == Expect::kAbsent) {
    EXPECT_NE(::lstat(path.c_str(), &status), 0) << "made where it should not be";
    return;
  }
  ASSERT_EQ(::lstat(path.c_str(), &status), 0) << "missing";
  switch (expect.kind) {
    case Expect::kLink:
      ASSERT_TRUE(S_ISLNK(status.st_mode));
      EXPECT_EQ(fs::read_symlink(path).string(), folder.Substituted(expect.content));
      return;
    case Expect::kFifo:
      EXPECT_TRUE(S_ISFIFO(status.st_mode));
      return;
    case Expect::kCharDevice:
      EXPECT_TRUE(S_ISCHR(status.st_mode));
      return;
    case Expect::kFile:
    case Expect::kCompressedFile:
    case Expect::kAbsent:
      break;
  }
  ASSERT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, expect.mode) << std::oct << (status.st_mode & 07777);
  EXPECT_EQ(status.st_uid, expect.owner);
  if (expect.group >= 0) {
    EXPECT_EQ(status.st_gid, static_cast<gid_t>(expect.group));
  }
  const std::string content = folder.Substituted(expect.content);
  if (expect.kind == Expect::kFile) {
    EXPECT_EQ(AsText(ReadFile(path)), content);
  } else {
    EXPECT_EQ(Inflated(path), content);
  }
}

// Runs the command; a refusal that comes once the work has begun ends the child process
// instead of reporting, which fails the test: every refusal here can be known before.
void RunRefusingLate(Command command, const fs::path& source, const fs::path& destination) {
  WatchingObserver observer;
  try {
    if (command == Command::kCompress) {
      codec::CompressFile(source, destination, codec::TZCompressionLevel::zcDefault, &observer);
    } else {
      codec::UncompressFile(source, destination, &observer);
    }
  } catch (...) {
    if (observer.calls > 0) ::_exit(4);
    throw;
  }
}

std::string Destination(Command command, const std::string& file) {
  if (command == Command::kCompress) return file + ".zip";
  return file.substr(0, file.size() - 4);
}

// A path of 4,080 characters (a legal one; the system takes 4,095) made of folders inside the
// shared folder, ending in "n.zip": its temporary's full name would pass the limit.
std::string DeepName(const fs::path& shared) {
  std::string relative;
  while (shared.string().size() + 1 + relative.size() + 200 + 16 <= 4080) {
    relative += std::string(199, 'd') + "/";
  }
  relative += std::string(4080 - shared.string().size() - 1 - relative.size() - 6, 'e');
  return relative + "/n.zip";
}

TEST(SharedFolder, WhatRootWritesCannotBeTurnedAgainstIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, and the user nobody to plant files";
  const std::string proc = ReadWhole("/proc/version");
  // A /sys file reports a size of 4096 whatever it holds.
  const char* sys = "/sys/kernel/mm/transparent_hugepage/enabled";
  const std::string sysContent = ReadWhole(sys);

  const std::vector<Case> cases = {
      // Links another user planted where root's destination goes: refused before any work,
      // whichever command, and the file they point to stays as it was.
      {"planted_link_compress",
       "printf notes > notes",
       "ln -s $PRIVATE/victim notes.zip",
       Command::kCompress,
       "notes",
       kRoot,
       "Permission denied",
       {{"notes.zip", Expect::kLink, "$PRIVATE/victim"},
        {"$PRIVATE/victim", Expect::kFile, "root\n", 0644}},
       {"notes", "notes.zip"}},
      {"planted_link_uncompress",
       "",
       "cp $STAGE/payload.zip notes.zip && ln -s $PRIVATE/victim notes",
       Command::kUncompress,
       "notes.zip",
       kRoot,
       "Permission denied",
       {{"notes", Expect::kLink, "$PRIVATE/victim"},
        {"$PRIVATE/victim", Expect::kFile, "root\n", 0644}},
       {"notes", "notes.zip"}},
      // A link of root's own, or of the folder's owner, is followed as the kernel would: the
      // file it points to is replaced and the link stays.
      {"own_link_followed",
       "printf mine > mine && ln -s $PRIVATE/victim mine.zip",
       "",
       Command::kCompress,
       "mine",
       kRoot,
       "",
       {{"mine.zip", Expect::kLink, "$PRIVATE/victim"},
        {"$PRIVATE/victim", Expect::kCompressedFile, "mine", 0644}},
       {"mine", "mine.zip"}},
      // A set-id program of another user's, replaced by root: the new file is root's, and
      // carries no set-id bit.
      {"setuid_file_replaced",
       "",
       "printf shell > tool && chmod 6755 tool && cp $STAGE/payload.zip tool.zip && "
       "chmod 0755 tool.zip",
       Command::kUncompress,
       "tool.zip",
       kRoot,
       "",
       {{"tool", Expect::kFile, "payload\n", 0755}},
       {"tool", "tool.zip"}},
      // Private files stay private: a new destination takes the source's bits.
      {"private_source",
       "printf diary > diary && chmod 0600 diary",
       "",
       Command::kCompress,
       "diary",
       kRoot,
       "",
       {{"diary.zip", Expect::kCompressedFile, "diary", 0600}},
       {"diary", "diary.zip"}},
      {"private_restore",
       "cp $STAGE/payload.zip letter.zip && chmod 0600 letter.zip",
       "",
       Command::kUncompress,
       "letter.zip",
       kRoot,
       "",
       {{"letter", Expect::kFile, "payload\n", 0600}},
       {"letter", "letter.zip"}},
      // A file of another user's that root replaces keeps only the bits of it that the
      // source has too: what was private stays private under its new owner.
      {"others_open_file_replaced_by_root",
       "printf secret > secret && chmod 0600 secret",
       "printf planted > secret.zip && chmod 0666 secret.zip",
       Command::kCompress,
       "secret",
       kRoot,
       "",
       {{"secret.zip", Expect::kCompressedFile, "secret", 0600}},
       {"secret", "secret.zip"}},
      // Another user's writable file, for a user who may not rename over it in a sticky
      // folder: refused before the work, untouched.
      {"others_writable_file",
       "",
       "printf planted > shared.zip && chmod 0666 shared.zip && printf data > shared && "
       "chmod 0644 shared",
       Command::kCompress,
       "shared",
       kDaemon,
       "Operation not permitted",
       {{"shared.zip", Expect::kFile, "planted", 0666, kNobody}},
       {"shared", "shared.zip"}},
      // FIFOs and devices are not files to write: refused at once, left as they are.
      {"fifo_destination",
       "printf data > data",
       "mkfifo data.zip",
       Command::kCompress,
       "data",
       kRoot,
       "Not a regular file",
       {{"data.zip", Expect::kFifo, ""}},
       {"data", "data.zip"}},
      {"device_through_own_link",
       "mknod $PRIVATE/null c 1 3 && printf data > null && ln -s $PRIVATE/null null.zip",
       "",
       Command::kCompress,
       "null",
       kRoot,
       "Not a regular file",
       {{"null.zip", Expect::kLink, "$PRIVATE/null"}, {"$PRIVATE/null", Expect::kCharDevice, ""}},
       {"null", "null.zip"}},
      // A source that is another user's link in a sticky folder, or has one as a folder of
      // its path, is refused as the kernel's rule would refuse it, before anything is written:
      // root's private file does not end up in what root writes there.
      {"others_link_as_source",
       "printf secret > $PRIVATE/secret && chmod 0600 $PRIVATE/secret && printf old > report.zip",
       "ln -s $PRIVATE/secret report",
       Command::kCompress,
       "report",
       kRoot,
       "Permission denied",
       {{"report.zip", Expect::kFile, "old", 0644}, {"report", Expect::kLink, "$PRIVATE/secret"}},
       {"report", "report.zip"},
       true},
      {"others_link_as_compressed_source",
       "cp $STAGE/payload.zip $PRIVATE/secret.zip && chmod 0600 $PRIVATE/secret.zip",
       "ln -s $PRIVATE/secret.zip letter.zip",
       Command::kUncompress,
       "letter.zip",
       kRoot,
       "Permission denied",
       {{"letter", Expect::kAbsent, ""}},
       {"letter.zip"},
       true},
      {"others_link_as_a_folder_of_the_path",
       "cp $STAGE/payload.zip $PRIVATE/x.zip",
       "ln -s $PRIVATE w",
       Command::kUncompress,
       "w/x.zip",
       kRoot,
       "Permission denied",
       {{"$PRIVATE/x", Expect::kAbsent, ""}, {"$PRIVATE/victim", Expect::kFile, "root\n", 0644}},
       {"w"},
       true},
      {"own_link_as_a_folder_of_the_path_followed",
       "mkdir $PRIVATE/in && cp $STAGE/payload.zip $PRIVATE/in/x.zip && ln -s $PRIVATE/in mine",
       "",
       Command::kUncompress,
       "mine/x.zip",
       kRoot,
       "",
       {{"$PRIVATE/in/x", Expect::kFile, "payload\n", 0604}},
       {"mine"}},
      // What is written is never more readable than its source: a replaced destination keeps
      // only those of its bits the source has, its group is the source's, and where the user
      // may not give it that group it has no group bits; so also in a setgid folder of
      // another group, and in place.
      {"setgid_folder_of_another_group",
       "printf data > $PRIVATE/data && chmod 0640 $PRIVATE/data",
       "mkdir g && chmod 2777 g && ln -s $PRIVATE/data g/f",
       Command::kCompress,
       "g/f",
       kRoot,
       "",
       {{"g/f.zip", Expect::kCompressedFile, "data", 0640, kRoot, 0}},
       {"g"}},
      {"private_source_over_open_destination",
       "printf diary > diary && chmod 0600 diary && printf old > diary.zip && chmod 0644 diary.zip",
       "",
       Command::kCompress,
       "diary",
       kRoot,
       "",
       {{"diary.zip", Expect::kCompressedFile, "diary", 0600}},
       {"diary", "diary.zip"}},
      {"group_source_over_open_destination",
       "printf team > team && chmod 0640 team && printf old > team.zip && chmod 0644 team.zip",
       "",
       Command::kCompress,
       "team",
       kRoot,
       "",
       {{"team.zip", Expect::kCompressedFile, "team", 0640}},
       {"team", "team.zip"}},
      {"private_restore_over_open_file",
       "cp $STAGE/payload.zip letter.zip && chmod 0600 letter.zip && printf old > letter && "
       "chmod 0644 letter",
       "",
       Command::kUncompress,
       "letter.zip",
       kRoot,
       "",
       {{"letter", Expect::kFile, "payload\n", 0600}},
       {"letter", "letter.zip"}},
      {"group_the_user_may_not_give",
       "",
       "printf pub > pub && chmod 0644 pub",
       Command::kCompress,
       "pub",
       kDaemon,
       "",
       {{"pub.zip", Expect::kCompressedFile, "pub", 0604, kDaemon, 1}},
       {"pub", "pub.zip"}},
      {"in_place_takes_no_wider_bits",
       "mkdir ro && printf pub > ro/pub && chmod 0644 ro/pub && printf old > ro/pub.zip && "
       "chown daemon:daemon ro/pub.zip && chmod 0666 ro/pub.zip",
       "",
       Command::kCompress,
       "ro/pub",
       kDaemon,
       "",
       {{"ro/pub.zip", Expect::kCompressedFile, "pub", 0604, kDaemon, 1}},
       {"ro"}},
      {"setuid_source",
       "printf tool > tool && chmod 4755 tool",
       "",
       Command::kCompress,
       "tool",
       kRoot,
       "",
       {{"tool.zip", Expect::kCompressedFile, "tool", 0755}},
       {"tool", "tool.zip"}},
      // Sources whose size the system reports wrongly are read to their end.
      {"proc_source",
       "ln -s /proc/version version",
       "",
       Command::kCompress,
       "version",
       kRoot,
       "",
       {{"version.zip", Expect::kCompressedFile, proc, 0444}},
       {"version", "version.zip"}},
      {"sys_source",
       std::string("ln -s ") + sys + " thp",
       "",
       Command::kCompress,
       "thp",
       kRoot,
       "",
       {{"thp.zip", Expect::kCompressedFile, sysContent, 0644}},
       {"thp", "thp.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedFolder folder;
    if (!c.asRoot.empty()) RunAs("root", folder.Shared(), folder.Substituted(c.asRoot));
    if (!c.asNobody.empty()) RunAs("nobody", folder.Shared(), folder.Substituted(c.asNobody));
    const fs::path source = folder.Shared() / c.file;
    const fs::path destination = folder.Shared() / Destination(c.command, c.file);
    const Outcome outcome =
        InChild([&] { Become(c.runAs); }, [&] { RunRefusingLate(c.command, source, destination); });
    if (*c.reason == '\0') {
      EXPECT_EQ(outcome.kind, "");
      EXPECT_EQ(outcome.message, "");
    } else if (c.sourceRefused) {
      EXPECT_EQ(outcome.kind, "EFOpenError");
      EXPECT_EQ(outcome.message, "Cannot open file \"" + source.string() + "\". " + c.reason);
    } else {
      EXPECT_EQ(outcome.kind, "EFCreateError");
      EXPECT_EQ(outcome.message,
                "Cannot create file \"" + destination.string() + "\". " + c.reason);
    }
    for (const Expect& expect : c.after) Check(expect, folder);
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder.Shared())) {
      entries.push_back(entry.path().filename().string());
    }
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, c.entries) << "something was left behind, or taken away";
  }
}

// A destination at the system's path limit: its temporary's full name would pass the limit,
// so the work is done relative to the destination's folder, for both commands.
TEST(SharedFolder, ADestinationAtThePathLimitWorks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, and the user nobody to plant files";
  SharedFolder folder;
  const std::string deep = DeepName(folder.Shared());
  RunAs("nobody", folder.Shared(),
        "mkdir -p " + fs::path(deep).parent_path().string() + " && cp " + folder.Stage().string() +
            "/payload.zip " + deep);
  const fs::path packed = folder.Shared() / deep;
  const fs::path plain = packed.parent_path() / "n";
  ASSERT_EQ(packed.string().size(), 4080u);
  EXPECT_EQ(Catch([&] { RunCommand(Command::kUncompress, packed, plain); }).message, "");
  EXPECT_EQ(AsText(ReadFile(plain)), "payload\n");
  fs::remove(packed);
  EXPECT_EQ(Catch([&] { RunCommand(Command::kCompress, plain, packed); }).message, "");
  EXPECT_EQ(Inflated(packed), "payload\n");
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(packed.parent_path())) {
    entries.push_back(entry.path().filename().string());
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"n", "n.zip"}));
}

}  // namespace
