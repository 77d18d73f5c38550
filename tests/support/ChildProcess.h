// Running a codec operation where it cannot harm the test: its outcome as kind and text, and
// the same in a child process whose rights or limits have been cut first. Linux only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace testing_support {

// How an operation ended: `kind` is the exception type's name ("EFCreateError", ...), empty
// when it succeeded; `message` is its text.
struct Outcome {
  std::string kind;
  std::string message;
};

// Runs `operation` and reports the codec failure it raised, if any.
Outcome Catch(const std::function<void()>& operation);

// Runs `operation` in a child process after `limit` has changed what the child may do, and
// reports how it ended. Fails the current test when the child dies instead of reporting.
Outcome InChild(const std::function<void()>& limit, const std::function<void()>& operation);

// How long a test waits for a child process: far past what any of them takes on a loaded
// machine, so that reaching it means the child hangs.
inline constexpr std::chrono::minutes kChildPatience{5};

// Waits for the child `pid` to end and gives its wait status. A child still running after
// kChildPatience is killed, and the current test fails saying that `what` did not end.
int WaitForChild(pid_t pid, const std::string& what);

// Waits until `fd` can be read (data, or its other end closed); false, and the current test
// failed saying what it waited for (`what`), when that takes longer than kChildPatience.
bool AwaitReadable(int fd, const std::string& what);

// In a child: runs as the user "nobody" (65534) from here on when running as root, who may
// write anything. Ends the child with status 2 when that fails.
void BecomeOrdinaryUser();

}  // namespace testing_support
