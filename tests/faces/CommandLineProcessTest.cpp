// The real program started and stopped the ways a daemon, cron, a shell or a shutdown start
// and stop it: with standard input, output or error closed, with a low limit on open files,
// and stopped by SIGINT, SIGTERM, SIGHUP or SIGKILL in the middle of a batch of thousands of
// small files. Judged by the exit status and by what is on disk afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "faces/ProgressLine.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ReadGate.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace {

using namespace testing_support;

// How the program is started: in `folder`, with the descriptors `closed` closed and, when
// `fileLimit` is set, that limit on open files (soft and hard, as `ulimit -n` sets both);
// standard error, unless closed, to a file of the test's.
struct Start {
  std::vector<std::string> arguments;
  fs::path folder;
  std::vector<int> closed;
  rlim_t fileLimit = 0;
  rlim_t fileLimitHard = 0;  // 0: the same as fileLimit
  int ignoredSignal = 0;     // a signal the program starts with ignored, as nohup leaves SIGHUP
};

class Program {
 public:
  explicit Program(const Start& start) {
    std::vector<std::string> all = {ZLIBCOMPRESS_PROGRAM};
    all.insert(all.end(), start.arguments.begin(), start.arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** v = environ; *v != nullptr; ++v) {
      if (std::string(*v).starts_with("DISPLAY=")) continue;
      envp.push_back(*v);
    }
    envp.push_back(nullptr);
    const std::string err = (outputs_ / "err").string();
    pid_ = ::fork();
    if (pid_ != 0) return;
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (errFd < 0 || ::dup2(errFd, 2) < 0 || ::chdir(start.folder.c_str()) != 0) ::_exit(120);
    if (start.fileLimit != 0) {
      const rlimit limit{start.fileLimit,
                         start.fileLimitHard != 0 ? start.fileLimitHard : start.fileLimit};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(121);
    }
    if (start.ignoredSignal != 0) ::signal(start.ignoredSignal, SIG_IGN);
    for (const int fd : start.closed) ::close(fd);
    // Nothing else open: a descriptor the test's own process left would hide a closed one.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }

  pid_t Pid() const { return pid_; }

  // The exit status, or 1000 + the signal that ended it without an exit.
  int Wait() {
    const int status = WaitForChild(pid_, "the program");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

  std::string Err() const {
    const Bytes err = ReadFile(outputs_ / "err");
    return std::string(err.begin(), err.end());
  }

 private:
  TempDir outputs_;
  pid_t pid_ = -1;
};

// What a zlib stream restores to, by zlib itself; empty when it is no whole stream.
Bytes Inflated(const Bytes& stream, std::size_t size) {
  Bytes plain(size + 1);
  uLongf length = plain.size();
  if (::uncompress(plain.data(), &length, stream.data(), stream.size()) != Z_OK) return {};
  plain.resize(length);
  return plain;
}

const Bytes kOlder = {'o', 'l', 'd', '\n'};

// A small source of its own for file `i`: a line that names it, repeated.
Bytes SmallSource(std::size_t i) {
  const std::string line = "file " + std::to_string(i) + " of the batch\n";
  Bytes bytes;
  for (std::size_t n = 0; n < 20 + i % 50; ++n) bytes.insert(bytes.end(), line.begin(), line.end());
  return bytes;
}

// The temporaries the program left in `folder`.
std::vector<std::string> Temporaries(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".zlibcompress-")) found.push_back(name);
  }
  return found;
}

// Closed descriptors at start: a temporary or a source that took number 2 (or 1) would receive
// the lines meant for standard error, inside a restored file. Every file must come out exactly
// right, and no line of the program anywhere in one.
TEST(CommandLineProcess, ClosedStandardDescriptorsTakeNoFile) {
  struct Case {
    const char* name;
    std::vector<int> closed;
  };
  const Case cases[] = {
      {"error_closed", {2}}, {"output_and_error_closed", {1, 2}}, {"all_three_closed", {0, 1, 2}}};
  constexpr std::size_t kFiles = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> arguments = {"--uncompress"};
    for (std::size_t i = 0; i < kFiles; ++i) {
      const std::string name = "g" + std::to_string(i);
      Bytes stream = ZlibStream(SmallSource(i));
      // Every other one damaged: a line on standard error for each.
      if (i % 2 == 1) stream[stream.size() / 2] ^= 0xFF, stream[stream.size() / 2 + 1] ^= 0x55;
      WriteFile(dir / (name + ".zip"), stream);
      arguments.push_back(name + ".zip");
    }
    // And compress, whose failures (folders named as sources) come beside its temporaries.
    TempDir packing;
    std::vector<std::string> packed = {"--compress"};
    for (std::size_t i = 0; i < kFiles; ++i) {
      const std::string name = "p" + std::to_string(i);
      if (i % 2 == 1) {
        fs::create_directory(packing / name);
      } else {
        WriteFile(packing / name, SmallSource(i));
      }
      packed.push_back(name);
    }
    Program restore({arguments, dir.path(), c.closed});
    EXPECT_EQ(restore.Wait(), 1);
    Program compress({packed, packing.path(), c.closed});
    EXPECT_EQ(compress.Wait(), 1);
    for (std::size_t i = 0; i < kFiles; i += 2) {
      const std::string restored = "g" + std::to_string(i);
      EXPECT_EQ(ReadFile(dir / restored), SmallSource(i)) << restored;
      const fs::path zip = packing / ("p" + std::to_string(i) + ".zip");
      const Bytes stream = ReadFile(zip);
      EXPECT_EQ(Inflated(stream, SmallSource(i).size()), SmallSource(i)) << zip;
      EXPECT_EQ(std::string(stream.begin(), stream.end()).find("zlibcompress:"), std::string::npos);
    }
    for (std::size_t i = 1; i < kFiles; i += 2) {
      EXPECT_FALSE(fs::exists(dir / ("g" + std::to_string(i))));
      EXPECT_FALSE(fs::exists(packing / ("p" + std::to_string(i) + ".zip")));
    }
    EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(Temporaries(packing.path()), std::vector<std::string>{});
  }
}

// A batch of thousands of small files, every tenth one over an older destination, stopped by a
// signal once it is under way (a few of its files done, seen on disk). SIGINT,
// SIGTERM and SIGHUP stop it as Cancel does: the status a shell expects, no temporary left.
// SIGKILL cannot be handled: it may leave the one temporary whose rename it came before, never
// more, and it is tried several times, since where it lands is luck. A signal ignored at the
// start (nohup) stays ignored: the batch goes on to its end.
TEST(CommandLineProcess, ASignalStopsABatchLeavingEachDestinationOldOrComplete) {
  struct Case {
    const char* name;
    int signal;
    int status;
    std::size_t temporariesAtMost;
    int rounds;
    bool ignoredAtStart = false;  // then the batch goes on to its end
  };
  const Case cases[] = {{"sigint", SIGINT, 130, 0, 1},
                        {"sigterm", SIGTERM, 143, 0, 2},
                        {"sighup", SIGHUP, 129, 0, 2},
                        {"sigkill", SIGKILL, 1000 + SIGKILL, 1, 5},
                        {"sighup_under_nohup", SIGHUP, 0, 0, 1, true}};
  constexpr std::size_t kFiles = 3000;
  for (const Case& c : cases) {
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
      TempDir dir;
      std::vector<std::string> arguments = {"--compress"};
      for (std::size_t i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        WriteFile(dir / name, SmallSource(i));
        if (i % 10 == 1) WriteFile(dir / (name + ".zip"), kOlder);
        arguments.push_back(name);
      }
      Program batch({arguments, dir.path(), {}, 0, 0, c.ignoredAtStart ? c.signal : 0});
      // Under way: enough new files on disk, seen by their names and sizes.
      std::size_t done = 0;
      for (int waited = 0; done < kFiles / 200 && waited < 120'000; ++waited) {
        done = 0;
        for (std::size_t i = 0; i < kFiles; i += 10) {
          done += fs::exists(dir / ("f" + std::to_string(i) + ".zip")) ? 1 : 0;
        }
        if (done < kFiles / 200) ::usleep(1'000);
      }
      ASSERT_GE(done, kFiles / 200) << "the batch never got under way";
      ASSERT_EQ(::kill(batch.Pid(), c.signal), 0);
      EXPECT_EQ(batch.Wait(), c.status) << "ended before the signal, or not by it";
      EXPECT_EQ(batch.Err(), "");
      const std::vector<std::string> left = Temporaries(dir.path());
      EXPECT_LE(left.size(), c.temporariesAtMost) << left.size() << " temporaries left";
      for (const std::string& name : left) {
        // The one a kill may leave is a complete new content, never a part of one.
        const Bytes stream = ReadFile(dir / name);
        EXPECT_FALSE(Inflated(stream, 1 << 16).empty()) << name << " is no whole stream";
      }
      std::size_t renewed = 0;
      for (std::size_t i = 0; i < kFiles; ++i) {
        const fs::path zip = dir / ("f" + std::to_string(i) + ".zip");
        if (!fs::exists(zip)) {
          EXPECT_NE(i % 10, 1u) << zip << ": an older destination is gone";
          continue;
        }
        const Bytes stream = ReadFile(zip);
        if (i % 10 == 1 && stream == kOlder) continue;
        EXPECT_EQ(Inflated(stream, SmallSource(i).size()), SmallSource(i)) << zip;
        ++renewed;
      }
      if (c.ignoredAtStart) {
        EXPECT_EQ(renewed, kFiles);
      } else {
        EXPECT_LT(renewed, kFiles) << "every file was done: the signal came too late to judge";
      }
    }
  }
}

// `ulimit -n 64` (soft and hard) and 5,000 files: what is in flight follows the limit, so that
// every file is done; with a higher hard limit the program raises the soft one and does the
// same.
TEST(CommandLineProcess, EveryFileIsDoneUnderALowLimitOnOpenFiles) {
  struct Case {
    const char* name;
    rlim_t soft;
    rlim_t hard;
  };
  const Case cases[] = {{"soft_and_hard_64", 64, 64}, {"soft_64_hard_4096", 64, 4096}};
  constexpr std::size_t kFiles = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> arguments = {"--compress"};
    for (std::size_t i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(i);
      WriteFile(dir / name, SmallSource(i));
      arguments.push_back(name);
    }
    Program compress({arguments, dir.path(), {}, c.soft, c.hard});
    EXPECT_EQ(compress.Wait(), 0);
    const std::string err = compress.Err();
    EXPECT_EQ(err.substr(0, std::min<std::size_t>(err.size(), 400)), "");
    std::vector<std::string> zips = {"--uncompress"};
    for (std::size_t i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(i);
      const fs::path zip = dir / (name + ".zip");
      EXPECT_EQ(fs::exists(zip) ? Inflated(ReadFile(zip), SmallSource(i).size()) : Bytes{},
                SmallSource(i))
          << name;
      fs::remove(dir / name);
      zips.push_back(name + ".zip");
    }
    Program uncompress({zips, dir.path(), {}, c.soft, c.hard});
    EXPECT_EQ(uncompress.Wait(), 0);
    EXPECT_EQ(uncompress.Err().substr(0, 400), "");
    for (std::size_t i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(i);
      EXPECT_EQ(ReadFile(dir / name), SmallSource(i)) << name;
    }
    EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
  }
}

// The progress line on a terminal of 80 columns (a pseudo-terminal the test holds, its width
// set as a terminal window sets it): each redraw goes back to the line's start with a carriage
// return and fits in 79 columns, a long name losing its middle, with no "file 1 of 1" for one
// file and no line break until the end. The read gate lets the command on read by read; each
// held read comes after the redraw of the one before.
TEST(CommandLineProcess, TheProgressLineFitsTheTerminalAndIsRewrittenInPlace) {
  TempDir dir;
  const std::string name = "a-file-whose-name-alone-takes-most-of-a-line-of-eighty-columns.bin";
  WriteFile(dir / name, {});
  fs::resize_file(dir / name, std::uintmax_t{64} << 20);
  int terminal = -1, side = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  ASSERT_EQ(::openpty(&terminal, &side, nullptr, nullptr, &size), 0);
  ReadGate gate(dir / name, 2);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (::chdir(dir.path().c_str()) != 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 ||
        ::dup2(side, 2) < 0) {
      ::_exit(127);
    }
    ::execl(ZLIBCOMPRESS_PROGRAM, ZLIBCOMPRESS_PROGRAM, "--compress", name.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(side);
  std::string shown;
  const auto drain = [&] {
    char buffer[4096];
    pollfd ready{terminal, POLLIN, 0};
    while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
      const ssize_t got = ::read(terminal, buffer, sizeof buffer);
      if (got <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(got));
    }
  };
  // The program shows the line once it has run for a second, and redraws it at most every
  // 0.2 s, by its own clock: the test holds the command at the gate while that clock passes
  // each mark (how long the work takes does not enter), then lets one read on and takes what
  // the terminal got before the next read is held.
  auto mark = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
  for (int reads = 0; reads < 16 && std::count(shown.begin(), shown.end(), '\r') < 6; ++reads) {
    if (!gate.WaitHeld()) break;
    std::this_thread::sleep_until(mark);
    gate.Allow(1);
    if (!gate.WaitHeld()) break;
    drain();
    mark = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  }
  gate.Release();
  EXPECT_EQ(WaitForChild(child, "the command"), 0);
  drain();
  ::close(terminal);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < shown.size();) {
    const std::size_t next = std::min(shown.find('\r', at), shown.size());
    std::string line = shown.substr(at, next - at);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    at = next + 1;
  }
  ASSERT_GE(lines.size(), 2u) << "the line was not rewritten: " << shown;
  for (const std::string& line : lines) {
    EXPECT_LE(faces::TerminalWidth(line), 79u) << line;
    // How much of the name's two ends is kept depends on the figures beside it.
    EXPECT_TRUE(line.starts_with("zlibcompress: a-f")) << line;
    EXPECT_NE(line.find("..."), std::string::npos) << line;
    EXPECT_NE(line.find(".bin: "), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
}

}  // namespace
