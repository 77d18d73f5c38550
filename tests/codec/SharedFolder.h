// What the shared-folder suites share: a folder like /tmp (root's, 1777) beside root's private
// folder and a stage of samples, the users who act in it, and running a script as one of them.
// Linux only; the suites need root.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace testing_support {

constexpr uid_t kRoot = 0;
constexpr uid_t kDaemon = 1;  // a third user, neither root nor the one who planted the files
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;  // nobody's group

// Runs `script` with sh as `user`, in `folder`; fails the test when it does not exit 0.
void RunAs(const char* user, const fs::path& folder, const std::string& script);

// In a child process: becomes `user` (its own group, no others); ends the child with status 2
// when that fails. Nothing for root.
void Become(uid_t user);

// The shared folder (1777, root's, like /tmp) inside a folder anyone may enter, beside root's
// private folder (0700) with the files an attacker would like root to overwrite ("victim",
// "root\n", 0644), and a stage of samples anyone may read ("payload.zip", restoring to
// "payload\n").
class SharedFolder {
 public:
  SharedFolder();
  const fs::path& Shared() const { return shared_; }
  const fs::path& Private() const { return private_; }
  const fs::path& Stage() const { return stage_; }
  // `text` with $PRIVATE and $STAGE replaced by those folders' names.
  std::string Substituted(std::string text) const;

 private:
  TempDir dir_;
  fs::path shared_ = dir_ / "shared";
  fs::path private_ = dir_ / "private";
  fs::path stage_ = dir_ / "stage";
};

}  // namespace testing_support
