#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "codec/Errors.h"
#include "tests/support/TestSupport.h"

namespace testing_support {

Outcome Catch(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const codec::ECodecError& e) {
    return {KindOf(e), e.what()};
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
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child died: " << status;
  const auto cut = report.find('\n');
  if (cut == std::string::npos) return {"no report", report};
  return {report.substr(0, cut), report.substr(cut + 1)};
}

void BecomeOrdinaryUser() {
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
}

}  // namespace testing_support
