// Running a codec operation where it cannot harm the test: its outcome as kind and text, and
// the same in a child process whose rights or limits have been cut first. Linux only.
#pragma once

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

// In a child: runs as the user "nobody" (65534) from here on when running as root, who may
// write anything. Ends the child with status 2 when that fails.
void BecomeOrdinaryUser();

}  // namespace testing_support
