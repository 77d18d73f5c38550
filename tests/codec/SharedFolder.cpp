#include "tests/codec/SharedFolder.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace testing_support {

void RunAs(const char* user, const fs::path& folder, const std::string& script) {
  const std::string command =
      "cd '" + folder.string() + "' && runuser -u " + user + " -- sh -euc '" + script + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void Become(uid_t user) {
  if (user == kRoot) return;
  if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(2);
}

SharedFolder::SharedFolder() {
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  for (const auto& folder : {shared_, private_, stage_}) fs::create_directory(folder);
  fs::permissions(shared_, fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(private_, fs::perms::owner_all);
  fs::permissions(stage_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  WriteFile(private_ / "victim", Bytes{'r', 'o', 'o', 't', '\n'});
  WriteFile(stage_ / "payload.zip", ZlibStream(Bytes{'p', 'a', 'y', 'l', 'o', 'a', 'd', '\n'}));
  fs::permissions(stage_ / "payload.zip",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
}

std::string SharedFolder::Substituted(std::string text) const {
  const std::pair<const char*, std::string> names[] = {{"$PRIVATE", private_.string()},
                                                       {"$STAGE", stage_.string()}};
  for (const auto& [name, value] : names) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) {
      text.replace(at, std::string(name).size(), value);
    }
  }
  return text;
}

}  // namespace testing_support
