// A gate on the reads of one file, for tests that need a command still at work when they act:
// the command reads the first few pieces of its source, then its next read waits in the kernel
// until the test opens the gate. Long by construction, whatever the machine's speed, and with
// no help from the program. Linux only; needs root (CAP_SYS_ADMIN).
//
// It is fanotify's permission event: every read(2) of the marked file by any process other
// than the gate's waits for the gate's answer. tests/realinput/read_gate.py is the same gate for
// the Python suites and for the Windows tests under Wine.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace testing_support {

class ReadGate {
 public:
  // What the gate holds: each read(2) of the file, or each open(2) of it (held once the name
  // has been resolved to the file, before the open returns).
  enum class Holds { kReads, kOpens };

  // Marks the file at `path`: its first `passingReads` reads (or opens) pass, each later one
  // waits until Allow or Release. Raises std::system_error when the system refuses the mark
  // (not root, no fanotify).
  ReadGate(const std::filesystem::path& path, int passingReads, Holds holds = Holds::kReads);
  // Lets every read pass, held or to come, and stops watching.
  ~ReadGate();
  ReadGate(const ReadGate&) = delete;
  ReadGate& operator=(const ReadGate&) = delete;

  // Waits until a read is held and gives the id of the thread that made it; std::nullopt when
  // none is held within `patience` (a failure guard, not a measure).
  std::optional<pid_t> WaitHeld(std::chrono::milliseconds patience = std::chrono::minutes(2));
  // Lets `reads` more reads pass, the held one first; the read after them is held.
  void Allow(int reads);
  // Lets every read pass from now on. Safe to call again.
  void Release();
  // How many reads have passed so far.
  int Passed() const;

 private:
  struct Held {
    int fd;
    pid_t thread;
  };
  void Listen();
  void Answer();  // with `mutex_` held

  int fanotify_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::int64_t> budget_;  // reads that may still pass; none: every read
  std::deque<Held> held_;
  int passed_ = 0;
  std::thread listener_;
};

}  // namespace testing_support
