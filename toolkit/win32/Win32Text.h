// The toolkit's UTF-16 texts and the Windows API's wide strings, which hold the same code
// units: the conversions the Win32 files share, and the font their texts are drawn in.
#pragma once

#include <windows.h>

#include <string>

#include "toolkit/FormDescription.h"
#include "toolkit/FormLayout.h"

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

// The face `name` (ASCII) at `pixelHeight` pixels at 96 pixels per inch, drawn at `scale`
// (pixels per inch over 96). The caller owns the font: DeleteObject() once no window uses it.
inline HFONT CreateScaledFont(const std::string& name, int pixelHeight, double scale) {
  return ::CreateFontW(-Scaled(pixelHeight, scale), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, std::wstring(name.begin(), name.end()).c_str());
}

// The screen's density as a factor of 96 pixels per inch, at which descriptions give their
// sizes: they follow the system's setting.
inline double ScreenScale() {
  const HDC screen = ::GetDC(nullptr);
  const double scale = ::GetDeviceCaps(screen, LOGPIXELSY) / 96.0;
  ::ReleaseDC(nullptr, screen);
  return scale;
}

}  // namespace toolkit::win32
