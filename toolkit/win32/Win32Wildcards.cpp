#include "toolkit/win32/Win32Wildcards.h"

#include <windows.h>

#include <algorithm>

namespace toolkit::win32 {

std::vector<std::wstring> ExpandWildcards(const std::wstring& argument) {
  const std::size_t lastPart = argument.find_last_of(L"\\/:");
  const std::size_t nameStart = lastPart == std::wstring::npos ? 0 : lastPart + 1;
  const bool wild = argument.find_first_of(L"*?", nameStart) != std::wstring::npos;
  if (!wild || argument.find_first_of(L"*?") < nameStart) return {argument};
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW(argument.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return {argument};
  std::vector<std::wstring> names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  if (names.empty()) return {argument};
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  });
  const std::wstring folder = argument.substr(0, nameStart);
  for (auto& name : names) name = folder + name;
  return names;
}

}  // namespace toolkit::win32
