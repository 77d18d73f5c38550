// Linux: a file manager passes the whole choice of files to one command (a desktop entry's
// %F), so no copy ever hands its names to another: each copy runs what it was given.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "toolkit/ToolkitTexts.h"
#include "toolkit/VerbNames.h"

namespace toolkit {
namespace {

// `name` made absolute against the current folder. Not normalised: "link/.." is not the
// current folder when the link leads elsewhere, so the kernel resolves what the name says. A
// name that is not UTF-8 keeps its bytes; one that cannot be made full (the current folder
// is gone) goes as it is, and the command that runs it says what is wrong.
Text FullName(const Text& name) {
  const std::optional<std::string> bytes = ToUtf8(name);
  if (!bytes || bytes->empty()) return name;
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(*bytes, error);
  if (error) return name;
  return FromUtf8(full.native());
}

class OwnNames final : public VerbNames {
 public:
  explicit OwnNames(std::vector<Text> names) : names_(std::move(names)) {}
  std::vector<Text> Next() override { return std::exchange(names_, {}); }

 private:
  std::vector<Text> names_;
};

}  // namespace

std::unique_ptr<VerbNames> GatherVerbNames(const std::string& verb,
                                           const std::vector<Text>& names) {
  const bool plain = !verb.empty() && std::all_of(verb.begin(), verb.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!plain) throw std::invalid_argument("A verb's name is letters, digits and '-': " + verb);
  std::vector<Text> full;
  for (const Text& name : names) full.push_back(FullName(name));
  return std::make_unique<OwnNames>(std::move(full));
}

}  // namespace toolkit
