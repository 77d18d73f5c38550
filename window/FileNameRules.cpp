#include "window/FileNameRules.h"

#include <algorithm>

namespace window {
namespace {

bool IsBlank(char16_t c) {
  return c <= u' ';
}

std::size_t FolderEnd(const Text& s, std::u16string_view separators) {
  const auto last = s.find_last_of(separators);
  return last == Text::npos ? 0 : last + 1;
}

}  // namespace

Text TrimBlanks(const Text& s) {
  const auto first = std::find_if_not(s.begin(), s.end(), IsBlank);
  const auto last = std::find_if_not(s.rbegin(), s.rend(), IsBlank).base();
  return first < last ? Text(first, last) : Text();
}

Text FolderPart(const Text& s, std::u16string_view separators) {
  return s.substr(0, FolderEnd(s, separators));
}

Text NamePart(const Text& s, std::u16string_view separators) {
  return s.substr(FolderEnd(s, separators));
}

Text ExtPart(const Text& s, std::u16string_view separators) {
  const auto dot = s.find_last_of(u'.');
  if (dot == Text::npos || dot < FolderEnd(s, separators)) return {};
  return s.substr(dot);
}

Text AsciiUpper(const Text& s) {
  Text upper = s;
  for (auto& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return upper;
}

Text StripFileExt(const Text& s, std::u16string_view separators) {
  return s.substr(0, s.size() - ExtPart(s, separators).size());
}

CommandFiles CompressFiles(const Text& name) {
  return {name, name + u".zip"};
}

CommandFiles UncompressFiles(const Text& name, std::u16string_view separators) {
  if (AsciiUpper(ExtPart(name, separators)) == u".ZIP") {
    return {name, StripFileExt(name, separators)};
  }
  return {name + u".zip", name};
}

}  // namespace window
