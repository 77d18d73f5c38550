// Arbitrary names through the file-name rules, with both separator sets: no crash, and the
// pieces always add up to the name they came from.
#include <cstdint>
#include <cstring>

#include "window/FileNameRules.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckRules(const window::Text& n, std::u16string_view separators) {
  const window::Text folder = window::FolderPart(n, separators);
  const window::Text name = window::NamePart(n, separators);
  const window::Text ext = window::ExtPart(n, separators);
  Check(folder + name == n);
  Check(window::StripFileExt(n, separators) + ext == n);
  Check(name.find_first_of(separators) == window::Text::npos);
  Check(folder.empty() || separators.find(folder.back()) != std::u16string_view::npos);
  Check(ext.empty() || (ext[0] == u'.' && ext.size() <= name.size() &&
                        ext.find_first_of(separators) == window::Text::npos));
  Check(ext.find(u'.', 1) == window::Text::npos);

  const window::Text trimmed = window::TrimBlanks(n);
  Check(window::TrimBlanks(trimmed) == trimmed);
  Check(trimmed.empty() || (trimmed.front() > u' ' && trimmed.back() > u' '));
  Check(n.find(trimmed) != window::Text::npos);

  const window::Text upper = window::AsciiUpper(n);
  Check(upper.size() == n.size());
  for (std::size_t i = 0; i < n.size(); ++i) {
    const bool lower = n[i] >= u'a' && n[i] <= u'z';
    Check(upper[i] == (lower ? n[i] - u'a' + u'A' : n[i]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  window::Text n(size / 2, u'\0');
  std::memcpy(n.data(), data, n.size() * 2);
  CheckRules(n, u"\\:");
  CheckRules(n, u"/");
  return 0;
}
