// The real program run from the command line with no display at all: the command line's table
// of cases (each command on files, several files with some failing, standard input and output,
// the exit statuses and the lines on standard error, the files on disk afterwards, whose
// results zlib and the peer tools restore), and a real Ctrl-C (SIGINT).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "codec/platform/FileServices.h"
#include "tests/faces/CommandLineCases.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ReadGate.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace {

using namespace testing_support;

// The environment without any display: no window can be shown from it.
std::vector<std::string> NoDisplay() {
  std::vector<std::string> variables;
  for (char** v = environ; *v != nullptr; ++v) {
    const std::string variable = *v;
    if (variable.starts_with("DISPLAY=") || variable.starts_with("WAYLAND_DISPLAY=") ||
        variable.starts_with("QT_QPA_PLATFORM=")) {
      continue;
    }
    variables.push_back(variable);
  }
  return variables;
}

// A started program: standard input from `stdinFd`, output to files in a folder of its own.
class Started {
 public:
  Started(const std::vector<std::string>& arguments, const fs::path& folder, int stdinFd) {
    std::vector<std::string> all = {ZLIBCOMPRESS_PROGRAM};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = NoDisplay();
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string out = (outputs_ / "out").string();
    const std::string err = (outputs_ / "err").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (::chdir(folder.c_str()) != 0 || ::dup2(stdinFd, 0) < 0 || ::dup2(outFd, 1) < 0 ||
          ::dup2(errFd, 2) < 0) {
        ::_exit(127);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }

  pid_t Pid() const { return pid_; }

  Ran Wait() {
    const int status = WaitForChild(pid_, "the program");
    const Bytes err = ReadFile(outputs_ / "err");
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(outputs_ / "out"),
            std::string(err.begin(), err.end())};
  }

 private:
  TempDir outputs_;
  pid_t pid_ = -1;
};

// Runs the program in `folder` with `input` on its standard input, and waits for it.
Ran RunProgram(const std::vector<std::string>& arguments, const fs::path& folder,
               const Bytes& input = {}) {
  TempDir inputs;
  WriteFile(inputs / "in", input);
  const int in = ::open((inputs / "in").c_str(), O_RDONLY);
  Started started(arguments, folder, in);
  ::close(in);
  return started.Wait();
}

const std::string kPython =
    "python3 -c 'import sys, zlib; "
    "sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))'";

// The command line's table of cases (CommandLineCases.cpp) on this build's program; what it
// compressed is restored by pigz, zlib-flate and Python's zlib as well.
TEST(CommandLineProgram, EveryCaseOfTheCommandLinesTable) {
  RunCommandLineCases([](const std::vector<std::string>& arguments, const fs::path& folder,
                         const Bytes& input) { return RunProgram(arguments, folder, input); },
                      [](const Bytes& compressed, const Bytes& plain) {
                        EXPECT_EQ(RunFilter("pigz -dz", compressed), plain);
                        EXPECT_EQ(RunFilter("zlib-flate -uncompress", compressed), plain);
                        EXPECT_EQ(RunFilter(kPython, compressed), plain);
                      });
}

// Waits until the program has read everything written to the pipe so far: by then it runs
// the command, with its Ctrl-C handling in place.
void WaitUntilDrained(int pipeWriteEnd) {
  for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       std::chrono::steady_clock::now() < giveUp;) {
    int pending = 0;
    ASSERT_EQ(::ioctl(pipeWriteEnd, FIONREAD, &pending), 0);
    if (pending == 0) return;
    ::usleep(10'000);
  }
  FAIL() << "waited two minutes for the program to read what it was fed";
}

// Ctrl-C while the command waits for more input from a pipe that the test keeps open: the
// command is as long as the test wants, whatever the machine's speed.
TEST(CommandLineProgram, CtrlCStopsAtOnceWithStatus130AndLeavesNothing) {
  for (const char* command : {"--compress", "--uncompress", "--test"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    WriteFile(dir / "a", kOlder);
    int feed[2];
    ASSERT_EQ(::pipe(feed), 0);
    Started started({command, "-"}, dir.path(), feed[0]);
    ::close(feed[0]);
    const Bytes start = std::string(command) == "--compress"
                            ? kPlainA
                            : Bytes(kStreamA.begin(), kStreamA.begin() + 1000);
    ASSERT_EQ(::write(feed[1], start.data(), start.size()), static_cast<ssize_t>(start.size()));
    WaitUntilDrained(feed[1]);
    ASSERT_EQ(::kill(started.Pid(), SIGINT), 0);
    const Ran ran = started.Wait();
    ::close(feed[1]);
    EXPECT_EQ(ran.status, 130);
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a"});
    EXPECT_EQ(ReadFile(dir / "a"), kOlder);
  }
}

// Whether a thread of process `pid` waits to write to a full pipe.
bool WaitsToWriteAPipe(pid_t pid) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream wchan(task.path() / "wchan");
    std::string where;
    if (std::getline(wchan, where) && where.find("pipe_write") != std::string::npos) return true;
  }
  return false;
}

// Ctrl-C while the command waits to write to a pipe nobody reads: it stops too.
TEST(CommandLineProgram, CtrlCStopsACommandThatWaitsToWrite) {
  TempDir dir;
  WriteFile(dir / "a", TextLike(4 << 20));
  int drain[2];
  ASSERT_EQ(::pipe(drain), 0);
  // Standard output is the pipe: the program's own Started writes to a file, so this one
  // runs through a shell that points standard output at the pipe.
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(drain[1], 1);
    ::close(drain[0]);
    ::close(drain[1]);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    std::vector<std::string> variables = NoDisplay();
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(ZLIBCOMPRESS_PROGRAM),
                    const_cast<char*>("--compress"),
                    const_cast<char*>("--level"),
                    const_cast<char*>("fastest"),
                    const_cast<char*>("--stdout"),
                    const_cast<char*>("a"),
                    nullptr};
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(drain[1]);
  // The pipe fills (stored blocks are as large as the source) and the program waits.
  Bytes first(1000);
  ASSERT_EQ(::read(drain[0], first.data(), first.size()), 1000);
  EXPECT_EQ(first[0], 0x78);
  // The signal comes once the program waits in its write again, the pipe full.
  bool waits = false;
  for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       !(waits = WaitsToWriteAPipe(child)) && std::chrono::steady_clock::now() < giveUp;) {
    ::usleep(1'000);
  }
  EXPECT_TRUE(waits) << "waited two minutes for the program to wait in its write";
  ASSERT_EQ(::kill(child, SIGINT), 0);
  const int status = WaitForChild(child, "the interrupted program");
  ::close(drain[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a"});
}

// Whether process `pid` holds a file open in `folder` other than `except`: the new content of a
// destination, which has no name there yet.
bool WritesInto(pid_t pid, const fs::path& folder, const fs::path& except) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target.parent_path() == folder && target != except) return true;
  }
  return false;
}

// A line of /proc/PID/status that is a signal mask ("SigCgt:", "ShdPnd:"), as bits.
std::uint64_t SignalMask(pid_t pid, const std::string& field) {
  const Bytes status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const std::string text(status.begin(), status.end());
  const std::size_t at = text.find("\n" + field);
  if (at == std::string::npos) return 0;
  return std::stoull(text.substr(at + 1 + field.size()), nullptr, 16);
}

// Whether every thread of `pid` but `except` is asleep (state S) or held at the read gate as
// `except` is (the compressor's workers read their own pieces; a thread held there waits in
// the kernel, state D, and runs none of the program's code until the gate opens).
bool OthersAsleep(pid_t pid, pid_t except) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    if (task.path().filename() == std::to_string(except)) continue;
    const Bytes stat = ReadFile(task.path() / "stat");
    const std::string text(stat.begin(), stat.end());
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos || end + 2 >= text.size()) return false;
    if (text[end + 2] == 'S') continue;
    const Bytes wchan = ReadFile(task.path() / "wchan");
    if (text[end + 2] != 'D' ||
        std::string(wchan.begin(), wchan.end()).find("fanotify") == std::string::npos) {
      return false;
    }
  }
  return !error;
}

// Whether the SIGINT sent to `pid`, whose thread `held` waits at the read gate, has set the
// program's stop request, or will before `held` gets back to the program's own code: only then
// may the gate open, or the command could go on to its end before it looks.
// The program takes SIGINT with SA_RESETHAND, so the kernel takes the handler off as it delivers
// the signal: once the handler is off, the thread that took it runs it on its way back to its
// own code, and has run it once it sleeps again (every other thread seen asleep). While the
// signal is still pending, it is sure to be run by `held` if `held` is the main thread, which
// the kernel hands a signal sent to the process before any other, and which runs the handler as
// its read returns.
bool InterruptTaken(pid_t pid, pid_t held) {
  const std::uint64_t interrupt = std::uint64_t{1} << (SIGINT - 1);
  if ((SignalMask(pid, "SigCgt:") & interrupt) == 0) return OthersAsleep(pid, held);
  return held == pid && (SignalMask(pid, "ShdPnd:") & interrupt) != 0;
}

// Ctrl-C while files are being written: the command stops, the file in hand leaves nothing and
// its older destination stays, the files after it are not begun. The file in hand is held at a
// read gate after its first reads, with its new content open, until the signal is in: however
// fast the machine, it is still being compressed when the signal comes.
TEST(CommandLineProgram, CtrlCDuringFilesKeepsEveryOlderDestination) {
  TempDir dir;
  MakeSparse(dir / "huge", std::int64_t{64} << 20);
  WriteFile(dir / "huge.zip", kOlder);
  WriteFile(dir / "next", kPlainB);
  TempDir inputs;
  WriteFile(inputs / "in", {});
  const int in = ::open((inputs / "in").c_str(), O_RDONLY);
  ReadGate gate(dir / "huge", 4);
  Started started({"--compress", "huge", "next"}, dir.path(), in);
  ::close(in);
  const std::optional<pid_t> held = gate.WaitHeld();
  ASSERT_TRUE(held.has_value()) << "the program never read its source past " << gate.Passed();
  const fs::path folder = fs::canonical(dir.path());
  EXPECT_TRUE(WritesInto(started.Pid(), folder, folder / "huge")) << "no new content open";
  ASSERT_EQ(::kill(started.Pid(), SIGINT), 0);
  bool taken = false;
  for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       !taken && std::chrono::steady_clock::now() < giveUp;) {
    taken = InterruptTaken(started.Pid(), *held);
    if (!taken) ::usleep(5'000);
  }
  EXPECT_TRUE(taken) << "waited two minutes for the signal to be taken";
  gate.Release();
  const Ran ran = started.Wait();
  EXPECT_EQ(ran.status, 130);
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"huge", "huge.zip", "next"}));
  EXPECT_EQ(ReadFile(dir / "huge.zip"), kOlder);
}

}  // namespace
