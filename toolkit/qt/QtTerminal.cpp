// The Linux build's terminal and arguments: plain POSIX calls, no Qt type, so that the command
// line's program links no Qt library (toolkit/WindowModule.h).
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "toolkit/Terminal.h"
#include "toolkit/Toolkit.h"
#include "toolkit/ToolkitTexts.h"

namespace toolkit {
namespace {

// The requests to stop that a command hears, as a shell's jobs hear them.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> stoppedBy{0};
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction previous[std::size(kStopSignals)];
bool watched[std::size(kStopSignals)];

void OnStop(int signal) {
  int none = 0;
  stoppedBy.compare_exchange_strong(none, signal);
}

void EndAtOnce(int signal) {
  ::_exit(128 + signal);
}

}  // namespace

std::vector<Text> CommandLineArguments(int argc, char** argv) {
  std::vector<Text> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(FromUtf8(argv[i]));
  return arguments;
}

void PrintToTerminal(const std::string& text, bool error) {
  std::fputs(text.c_str(), error ? stderr : stdout);
}

bool ErrorOutputIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

bool StandardOutputIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

unsigned ErrorOutputColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

InterruptWatch::InterruptWatch(bool endAtOnce) {
  stoppedBy.store(0);
  struct sigaction action {};
  action.sa_handler = endAtOnce ? EndAtOnce : OnStop;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read waiting on a pipe returns with EINTR and the command looks at the
  // request. SA_RESETHAND: a second one ends the process, whatever the command is doing.
  action.sa_flags = SA_RESETHAND;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    ::sigaction(kStopSignals[i], nullptr, &previous[i]);
    watched[i] = previous[i].sa_handler != SIG_IGN;
    if (watched[i]) ::sigaction(kStopSignals[i], &action, nullptr);
  }
}

InterruptWatch::~InterruptWatch() {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    if (watched[i]) ::sigaction(kStopSignals[i], &previous[i], nullptr);
  }
}

bool InterruptWatch::Requested() {
  return stoppedBy.load(std::memory_order_relaxed) != 0;
}

int InterruptWatch::ExitStatus() {
  const int signal = stoppedBy.load(std::memory_order_relaxed);
  return 128 + (signal != 0 ? signal : SIGINT);
}

}  // namespace toolkit
