#include "window/FileNameRules.h"

#include <algorithm>

namespace {

bool IsBlank(char16_t c) {
  return c <= u' ';
}

std::size_t FolderEnd(const TFileNameText& s, std::u16string_view separators) {
  const auto last = s.find_last_of(separators);
  return last == TFileNameText::npos ? 0 : last + 1;
}

}  // namespace

TFileNameText TrimBlanks(const TFileNameText& s) {
  const auto first = std::find_if_not(s.begin(), s.end(), IsBlank);
  const auto last = std::find_if_not(s.rbegin(), s.rend(), IsBlank).base();
  return first < last ? TFileNameText(first, last) : TFileNameText();
}

TFileNameText FolderPart(const TFileNameText& s, std::u16string_view separators) {
  return s.substr(0, FolderEnd(s, separators));
}

TFileNameText NamePart(const TFileNameText& s, std::u16string_view separators) {
  return s.substr(FolderEnd(s, separators));
}

TFileNameText ExtPart(const TFileNameText& s, std::u16string_view separators) {
  const auto dot = s.find_last_of(u'.');
  if (dot == TFileNameText::npos || dot < FolderEnd(s, separators)) return {};
  return s.substr(dot);
}

TFileNameText AsciiUpper(const TFileNameText& s) {
  TFileNameText upper = s;
  for (auto& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return upper;
}

TFileNameText StripFileExt(const TFileNameText& s, std::u16string_view separators) {
  return s.substr(0, s.size() - ExtPart(s, separators).size());
}
