// toolkit::GatherVerbNames on Linux, where a file manager hands the whole choice to one
// command: the names come back once, made full against the current folder as they are, bytes
// that are not UTF-8 included, and then nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "toolkit/ToolkitTexts.h"
#include "toolkit/VerbNames.h"

namespace {

using namespace testing_support;

// The current folder for the life of a scope.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~InFolder() { fs::current_path(previous_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path previous_;
};

TEST(QtVerbNames, TheNamesComeOnceAsFullNames) {
  TempDir dir;
  const InFolder in(dir.path());
  const std::string here = dir.path().string() + "/";
  struct Case {
    std::string given;  // bytes
    std::string full;
  };
  const std::vector<Case> cases = {
      {"bare.txt", here + "bare.txt"},
      {"/elsewhere/full.txt", "/elsewhere/full.txt"},
      // Not normalised: the kernel resolves "link/.." where the link leads.
      {"link/../up.txt", here + "link/../up.txt"},
      {"caf\xe9.txt", here + "caf\xe9.txt"},
      {" blank ", here + " blank "},
  };
  std::vector<toolkit::Text> given;
  for (const auto& c : cases) given.push_back(toolkit::FromUtf8(c.given));
  const auto names = toolkit::GatherVerbNames("compress", given);
  ASSERT_NE(names, nullptr);
  const std::vector<toolkit::Text> first = names->Next();
  ASSERT_EQ(first.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(toolkit::ToUtf8(first[i]), cases[i].full) << cases[i].given;
  }
  EXPECT_TRUE(names->Next().empty());
  EXPECT_TRUE(names->Next().empty());
}

TEST(QtVerbNames, AVerbOfOtherThanLettersDigitsAndDashesIsRefused) {
  for (const std::string verb : {"", "com press", "a\\b", "a/b", "compress\xc3\xa9"}) {
    EXPECT_THROW(toolkit::GatherVerbNames(verb, {u"a"}), std::invalid_argument) << verb;
  }
  EXPECT_NE(toolkit::GatherVerbNames("un-compress2", {u"a"}), nullptr);
}

}  // namespace
