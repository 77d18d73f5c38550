#include "tests/support/ChildProcess.h"
#include "faces/FailureTexts.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "codec/Errors.h"
#include "tests/support/TestSupport.h"

namespace testing_support {

Outcome Catch(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const codec::ECodecError& e) {
    return {KindOf(e), faces::FailureText(e)};
  }
  return {};
}

Outcome InChild(const std::function<void()>& limit, const std::function<void()>& operation) {
  int channel[2];
  EXPECT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    limit();
    const Outcome outcome = Catch(operation);
    const std::string report = outcome.kind + "\n" + outcome.message;
    const bool sent =
        ::write(channel[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(channel[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; AwaitReadable(channel[0], "the child's report") &&
                  (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
    report.append(buffer, n);
  }
  ::close(channel[0]);
  const int status = WaitForChild(child, "the child");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child died: " << status;
  const auto cut = report.find('\n');
  if (cut == std::string::npos) return {"no report", report};
  return {report.substr(0, cut), report.substr(cut + 1)};
}

int WaitForChild(pid_t pid, const std::string& what) {
  const auto giveUp = std::chrono::steady_clock::now() + kChildPatience;
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) return status;
    if (std::chrono::steady_clock::now() > giveUp) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "waited " << kChildPatience.count() << " minutes for " << what
                << " to end; killed";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return status;
}

bool AwaitReadable(int fd, const std::string& what) {
  const auto giveUp = std::chrono::steady_clock::now() + kChildPatience;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        giveUp - std::chrono::steady_clock::now());
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready < 0 && errno == EINTR) continue;
    ADD_FAILURE() << "waited " << kChildPatience.count() << " minutes for " << what;
    return false;
  }
}

void BecomeOrdinaryUser() {
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
}

}  // namespace testing_support
