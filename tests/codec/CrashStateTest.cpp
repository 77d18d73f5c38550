// Power cuts, state by state. A compress and an uncompress that replace an existing
// destination run under strace; every state a crash could leave (CrashModel.h) is built from
// the record and held to the promise: the destination is the older file or the complete new
// one, and the source is untouched; once the command has returned, the new one. Each way of
// making the new file is recorded: the unnamed temporary (O_TMPFILE), the named temporary a
// file system without O_TMPFILE gets (forced here by a seccomp filter that refuses O_TMPFILE
// as such a file system does), and the copy in place for a folder the user may not write,
// whose promise is weaker: the older file until the copy begins, the new one once it is
// flushed, nothing in between. The same record without its flushes must break the promise.
// A batch of several small files (codec::RunFileBatch), whose flushes are made side by side
// and whose folder is flushed once for all, is held to the same promise for each of its
// destinations, new ones and replaced ones: each is its older file (or none) or its complete
// new one after any cut, and every one is new once the batch has returned.
// Prints "N crash states checked".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>

#include "codec/FileBatch.h"
#include "codec/FileCodec.h"
#include "tests/codec/CrashModel.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;
using Kind = FsOperation::Kind;

std::size_t statesChecked = 0;

// How the recorded run makes its new file.
enum class Way { kUnnamedTemporary, kNamedTemporary, kInPlace };

// The child's side: makes the file system refuse O_TMPFILE (EOPNOTSUPP), as one without it
// does, for this process and what it starts.
void RefuseUnnamedTemporaries() {
  constexpr unsigned kTmpfileBit = O_TMPFILE & ~O_DIRECTORY;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpfileBit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    ::_exit(4);
  }
}

// The child's side: `--run-command compress|uncompress SOURCE DESTINATION WAY [TMPDIR]`.
int RunRecordedCommand(char** argv) {
  const std::string way = argv[5];
  if (way == "named") RefuseUnnamedTemporaries();
  if (way == "in-place") {
    ::setenv("TMPDIR", argv[6], 1);
    BecomeOrdinaryUser();
  }
  const Command command =
      std::string(argv[2]) == "compress" ? Command::kCompress : Command::kUncompress;
  const Outcome outcome = Catch([&] { RunCommand(command, argv[3], argv[4]); });
  if (!outcome.kind.empty()) std::cerr << outcome.kind << ": " << outcome.message << "\n";
  return outcome.kind.empty() ? 0 : 1;
}

// The batch's files in `folder`: f0 to f<count - 1> and their compressed names.
codec::BatchFile BatchFileOf(Command command, const fs::path& folder, int i) {
  const fs::path plain = folder / ("f" + std::to_string(i));
  const fs::path compressed = folder / ("f" + std::to_string(i) + ".zip");
  return command == Command::kCompress ? codec::BatchFile{plain, compressed}
                                       : codec::BatchFile{compressed, plain};
}

// The child's side: `--run-batch compress|uncompress FOLDER COUNT`.
int RunRecordedBatch(char** argv) {
  const Command command =
      std::string(argv[2]) == "compress" ? Command::kCompress : Command::kUncompress;
  std::vector<codec::BatchFile> files;
  for (int i = 0; i < std::atoi(argv[4]); ++i) files.push_back(BatchFileOf(command, argv[3], i));
  struct Quiet final : codec::BatchObserver {
    void FileStarting(std::size_t) override {}
    void Progress(std::int64_t, std::int64_t) override {}
    bool StopRequested() override { return false; }
    void FileDone(std::size_t, std::exception_ptr failure) override { failed = failed || failure; }
    bool failed = false;
  } observer;
  codec::RunFileBatch(
      command == Command::kCompress ? codec::Operation::kCompress : codec::Operation::kUncompress,
      codec::TZCompressionLevel::zcDefault, files, observer);
  return observer.failed ? 1 : 0;
}

std::string ReadText(const fs::path& name) {
  std::ifstream in(name);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Scenario {
  const char* name;
  Command command;
  Way way;
};

void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.name;
}

class CrashStates : public ::testing::TestWithParam<Scenario> {};

// What a crash state was held to, and how it fared.
struct Verdict {
  std::size_t checked = 0;
  std::size_t broken = 0;
  std::size_t unpromised = 0;     // in place, during the copy
  std::size_t temporaryLeft = 0;  // states that keep a temporary's name beside the destination
  std::string firstBroken;
};

TEST_P(CrashStates, KeepTheOlderFileOrTheCompleteNewOne) {
  const Scenario& s = GetParam();
  TempDir dir;
  const fs::path folder = dir / "files";
  const fs::path temporaries = dir / "tmp";
  fs::create_directory(folder);
  fs::create_directory(temporaries);
  fs::permissions(temporaries, fs::perms::all | fs::perms::sticky_bit);
  const Bytes plain = TextLike(4 << 20, 11);  // several pieces, several writes
  const Bytes sourceBytes = s.command == Command::kCompress ? plain : ZlibStream(plain);
  const Bytes older = TextLike(300'000, 12);
  const std::string source = (folder / "data.src").string();
  const std::string destination = (folder / "data").string();
  WriteFile(source, sourceBytes);
  WriteFile(destination, older);
  if (s.way == Way::kInPlace) {
    // A folder of root's that nobody may not write, holding nobody's files.
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(::chown(source.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(destination.c_str(), 65534, 65534), 0);
  }

  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const fs::path trace = dir / "trace";
  const char* way = s.way == Way::kUnnamedTemporary ? "unnamed"
                    : s.way == Way::kNamedTemporary ? "named"
                                                    : "in-place";
  // LeakSanitizer stops the world with ptrace, which a traced process cannot: off here.
  const std::string commandLine =
      std::string("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -s 0 -e trace=") + kTracedCalls +
      " -o '" + trace.string() + "' '" + self + "' --run-command " +
      (s.command == Command::kCompress ? "compress" : "uncompress") + " '" + source + "' '" +
      destination + "' " + way + " '" + temporaries.string() + "'";
  const int status = std::system(commandLine.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << commandLine;

  const Bytes newContent = ReadFile(destination);
  ASSERT_EQ(s.command == Command::kCompress ? Inflated(newContent) : newContent, plain);
  const RecordedRun run(ReadText(trace), {folder.string(), temporaries.string()},
                        {{source, sourceBytes}, {destination, older}}, newContent);

  // The record shows the way this scenario is about.
  const auto& ops = run.Operations();
  const int olderFile = run.FileBefore(destination);
  const auto count = [&](auto&& predicate) {
    return std::count_if(ops.begin(), ops.end(), predicate);
  };
  const auto writesTo = [&](int file) {
    return count([&](const FsOperation& op) { return op.kind == Kind::kWrite && op.file == file; });
  };
  const auto unnamed =
      count([](const FsOperation& op) { return op.kind == Kind::kCreate && op.name.empty(); });
  const auto named =
      count([](const FsOperation& op) { return op.kind == Kind::kCreate && !op.name.empty(); });
  switch (s.way) {
    case Way::kUnnamedTemporary:
      EXPECT_EQ(unnamed, 1);
      EXPECT_EQ(named, 0);
      break;
    case Way::kNamedTemporary:
      EXPECT_EQ(unnamed, 0);
      EXPECT_EQ(named, 1);
      break;
    case Way::kInPlace:
      EXPECT_GT(writesTo(olderFile), 0) << "not written in place";
      break;
  }
  EXPECT_GT(count([](const FsOperation& op) { return op.kind == Kind::kWrite; }), 3)
      << "too few writes to tell orders apart";

  // In place, the promise holds until the first write to the destination and again from its
  // flush on.
  std::size_t copyBegins = ops.size();
  std::size_t copyFlushed = 0;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].file != olderFile) continue;
    if (ops[i].kind == Kind::kWrite) copyBegins = std::min(copyBegins, i);
    if (ops[i].kind == Kind::kFlush) copyFlushed = i + 1;
  }
  const auto judge = [&](const RecordedRun& subject) {
    Verdict verdict;
    const std::size_t last = subject.Operations().size();
    std::size_t promisedAgain = last;
    for (std::size_t i = 0; i < last; ++i) {
      const auto& op = subject.Operations()[i];
      if (op.file == olderFile && op.kind == Kind::kFlush) promisedAgain = i + 1;
    }
    subject.ForEachCrashState({source, destination}, [&](const CrashState& state) {
      if (s.way == Way::kInPlace && state.crashPoint > copyBegins &&
          state.crashPoint < promisedAgain) {
        ++verdict.unpromised;
        return;
      }
      ++verdict.checked;
      for (const auto& [name, file] : state.names) {
        if (name != source && name != destination) ++verdict.temporaryLeft;
      }
      const Bytes* sourceNow = state.ContentOf(source);
      const Bytes* destinationNow = state.ContentOf(destination);
      const bool sourceKept = sourceNow != nullptr && *sourceNow == sourceBytes;
      const bool isNew = destinationNow != nullptr && *destinationNow == newContent;
      const bool isOlder = destinationNow != nullptr && *destinationNow == older;
      // Once the command has returned, only the new file will do.
      const bool kept = sourceKept && (isNew || (isOlder && state.crashPoint < last));
      if (!kept && verdict.broken++ == 0) verdict.firstBroken = state.story;
    });
    return verdict;
  };

  const Verdict verdict = judge(run);
  EXPECT_EQ(verdict.broken, 0u) << "first broken state: " << verdict.firstBroken;
  statesChecked += verdict.checked;
  const Verdict unflushed = judge(run.WithoutFileFlushes());
  EXPECT_GT(unflushed.broken, 0u) << "the check cannot tell a run without its flushes";
  std::cout << s.name << ": " << ops.size() << " operations, " << verdict.checked
            << " crash states checked (" << verdict.unpromised << " during the copy in place, "
            << verdict.temporaryLeft << " keep a temporary's name); without the flushes "
            << unflushed.broken << " of " << unflushed.checked << " break the promise, e.g. "
            << unflushed.firstBroken << "\n";
  if (s.way == Way::kInPlace) {
    EXPECT_LT(copyBegins, copyFlushed) << "no flush after the copy";
  }
}

const Scenario kScenarios[] = {
    {"compress_unnamed_temporary", Command::kCompress, Way::kUnnamedTemporary},
    {"uncompress_unnamed_temporary", Command::kUncompress, Way::kUnnamedTemporary},
    {"compress_named_temporary", Command::kCompress, Way::kNamedTemporary},
    {"uncompress_named_temporary", Command::kUncompress, Way::kNamedTemporary},
    {"compress_in_place", Command::kCompress, Way::kInPlace},
    {"uncompress_in_place", Command::kUncompress, Way::kInPlace},
};

INSTANTIATE_TEST_SUITE_P(Runs, CrashStates, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

class BatchCrashStates : public ::testing::TestWithParam<Command> {};

TEST_P(BatchCrashStates, KeepEachDestinationOldOrComplete) {
  const Command command = GetParam();
  TempDir dir;
  const fs::path folder = dir / "files";
  fs::create_directory(folder);
  constexpr int kFiles = 4;
  std::map<std::string, Bytes> before;
  std::vector<Bytes> plain;
  std::vector<std::string> sources, destinations;
  for (int i = 0; i < kFiles; ++i) {
    const codec::BatchFile file = BatchFileOf(command, folder, i);
    plain.push_back(TextLike(200'000 + 50'000 * i, 20 + i));
    const Bytes sourceBytes = command == Command::kCompress ? plain[i] : ZlibStream(plain[i]);
    WriteFile(file.source, sourceBytes);
    before[file.source.string()] = sourceBytes;
    sources.push_back(file.source.string());
    destinations.push_back(file.destination.string());
    // Every other destination replaces an older file; the others are new.
    if (i % 2 == 0) {
      const Bytes older = TextLike(30'000, 40 + i);
      WriteFile(file.destination, older);
      before[file.destination.string()] = older;
    }
  }

  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const fs::path trace = dir / "trace";
  const std::string commandLine =
      std::string("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -s 0 -e trace=") + kTracedCalls +
      " -o '" + trace.string() + "' '" + self + "' --run-batch " +
      (command == Command::kCompress ? "compress" : "uncompress") + " '" + folder.string() + "' " +
      std::to_string(kFiles);
  const int status = std::system(commandLine.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << commandLine;

  std::map<std::string, Bytes> newContent;
  for (int i = 0; i < kFiles; ++i) {
    newContent[destinations[i]] = ReadFile(destinations[i]);
    ASSERT_EQ(command == Command::kCompress ? Inflated(newContent[destinations[i]])
                                            : newContent[destinations[i]],
              plain[i]);
  }
  const RecordedRun run(ReadText(trace), {folder.string()}, before, newContent);

  // The record shows a batch: every file flushed, the folder flushed once, after the names
  // changed: each older destination replaced by a rename, each new one linked straight to its
  // name, with no temporary name between.
  const auto& ops = run.Operations();
  const auto count = [&](Kind kind) {
    return std::count_if(ops.begin(), ops.end(),
                         [&](const FsOperation& op) { return op.kind == kind; });
  };
  EXPECT_EQ(count(Kind::kFlush), kFiles);
  EXPECT_EQ(count(Kind::kFlushFolder), 1);
  EXPECT_EQ(count(Kind::kRename), kFiles / 2);
  for (int i = 1; i < kFiles; i += 2) {
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(),
                            [&](const FsOperation& op) {
                              return op.kind == Kind::kLink && op.name == destinations[i];
                            }),
              1)
        << destinations[i];
  }

  std::vector<std::string> watched = sources;
  watched.insert(watched.end(), destinations.begin(), destinations.end());
  const auto judge = [&](const RecordedRun& subject) {
    Verdict verdict;
    const std::size_t last = subject.Operations().size();
    subject.ForEachCrashState(watched, [&](const CrashState& state) {
      ++verdict.checked;
      bool kept = true;
      for (const std::string& source : sources) {
        const Bytes* now = state.ContentOf(source);
        kept = kept && now != nullptr && *now == before.at(source);
      }
      for (const std::string& destination : destinations) {
        const Bytes* now = state.ContentOf(destination);
        const bool isNew = now != nullptr && *now == newContent.at(destination);
        const auto older = before.find(destination);
        const bool isOlder =
            older == before.end() ? now == nullptr : now != nullptr && *now == older->second;
        // Once the batch has returned, only the new files will do.
        kept = kept && (isNew || (isOlder && state.crashPoint < last));
      }
      for (const auto& [name, file] : state.names) {
        if (!before.contains(name) && !newContent.contains(name)) ++verdict.temporaryLeft;
      }
      if (!kept && verdict.broken++ == 0) verdict.firstBroken = state.story;
    });
    return verdict;
  };
  const Verdict verdict = judge(run);
  EXPECT_EQ(verdict.broken, 0u) << "first broken state: " << verdict.firstBroken;
  statesChecked += verdict.checked;
  const Verdict unflushed = judge(run.WithoutFileFlushes());
  EXPECT_GT(unflushed.broken, 0u) << "the check cannot tell a run without its flushes";
  std::cout << ops.size() << " operations, " << verdict.checked << " crash states checked ("
            << verdict.temporaryLeft << " keep a temporary's name); without the flushes "
            << unflushed.broken << " of " << unflushed.checked << " break the promise, e.g. "
            << unflushed.firstBroken << "\n";
}

INSTANTIATE_TEST_SUITE_P(Batches, BatchCrashStates,
                         ::testing::Values(Command::kCompress, Command::kUncompress),
                         [](const auto& info) {
                           return std::string(info.param == Command::kCompress ? "compress"
                                                                               : "uncompress");
                         });

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--run-command") return RunRecordedCommand(argv);
  if (argc == 5 && std::string(argv[1]) == "--run-batch") return RunRecordedBatch(argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::cout << statesChecked << " crash states checked" << std::endl;
  return status;
}
