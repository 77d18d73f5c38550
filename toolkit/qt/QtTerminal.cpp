// The Linux build's terminal: plain POSIX calls, no Qt type.
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "toolkit/Terminal.h"

namespace toolkit {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnInterrupt(int) {
  interrupted.store(true);
}

void EndAtOnce(int) {
  ::_exit(130);
}

}  // namespace

bool ErrorOutputIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

InterruptWatch::InterruptWatch(bool endAtOnce) {
  interrupted.store(false);
  struct sigaction action {};
  action.sa_handler = endAtOnce ? EndAtOnce : OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read waiting on a pipe returns with EINTR and the command looks at the
  // request. SA_RESETHAND: a second Ctrl-C ends the process, whatever the command is doing.
  action.sa_flags = SA_RESETHAND;
  ::sigaction(SIGINT, &action, nullptr);
}

InterruptWatch::~InterruptWatch() {
  ::signal(SIGINT, SIG_DFL);
}

bool InterruptWatch::Requested() {
  return interrupted.load(std::memory_order_relaxed);
}

}  // namespace toolkit
