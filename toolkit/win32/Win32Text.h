// The toolkit's UTF-16 texts and the Windows API's wide strings, which hold the same code
// units: the conversions the Win32 files share.
#pragma once

#include <windows.h>

#include <string>

#include "toolkit/FormDescription.h"

namespace toolkit::win32 {

inline const wchar_t* Wide(const Text& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

inline Text FromWide(const std::wstring& text) {
  return Text(text.begin(), text.end());
}

inline Text WindowText(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), length + 1)));
  return FromWide(text);
}

}  // namespace toolkit::win32
