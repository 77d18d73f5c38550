#include "toolkit/win32/Win32Controls.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "toolkit/win32/Win32Text.h"

namespace toolkit::win32 {

namespace {

// The edit box's keys, before the box sees them. The browse button takes no focus, so its
// click goes straight to the form: the focus stays in the box.
LRESULT CALLBACK BrowseKeys(HWND edit, UINT message, WPARAM w, LPARAM l, UINT_PTR id,
                            DWORD_PTR button) {
  const bool plain = ::GetKeyState(VK_CONTROL) >= 0 && ::GetKeyState(VK_SHIFT) >= 0;
  const bool browse = plain && ((message == WM_KEYDOWN && w == VK_F4) ||
                                (message == WM_SYSKEYDOWN && w == VK_DOWN));
  if (browse) {
    const auto target = reinterpret_cast<HWND>(button);
    ::SendMessageW(::GetParent(edit), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(target), BN_CLICKED),
                   reinterpret_cast<LPARAM>(target));
    return 0;
  }
  if (message == WM_NCDESTROY) ::RemoveWindowSubclass(edit, BrowseKeys, id);
  return ::DefSubclassProc(edit, message, w, l);
}

// A flat tool button is clicked but never focused, as the tool buttons of a toolbar: a BUTTON
// takes the focus on the press, so it is handed straight back to the control that had it. The
// press and the release still reach the button, which clicks as usual.
LRESULT CALLBACK RefuseFocus(HWND button, UINT message, WPARAM w, LPARAM l, UINT_PTR id,
                             DWORD_PTR) {
  if (message == WM_SETFOCUS && w != 0) {
    ::SetFocus(reinterpret_cast<HWND>(w));
    return 0;
  }
  if (message == WM_NCDESTROY) ::RemoveWindowSubclass(button, RefuseFocus, id);
  return ::DefSubclassProc(button, message, w, l);
}

}  // namespace

void NeverFocused(HWND button) {
  ::SetWindowSubclass(button, RefuseFocus, 0, 0);
}

void ClickOnBrowseKeys(HWND edit, HWND button) {
  ::SetWindowSubclass(edit, BrowseKeys, 0, reinterpret_cast<DWORD_PTR>(button));
}

HICON FirstGlyph(HBITMAP strip, int side) {
  DIBSECTION section{};
  if (::GetObjectW(strip, sizeof section, &section) != sizeof section ||
      section.dsBm.bmBitsPixel != 32 || side <= 0) {
    return nullptr;
  }
  const int height = section.dsBm.bmHeight;
  const bool bottomUp = section.dsBmih.biHeight > 0;
  BITMAPINFO info{};
  info.bmiHeader = {
      sizeof(BITMAPINFOHEADER), side, section.dsBmih.biHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  const HBITMAP color = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (color == nullptr) return nullptr;
  // The mask (top-down rows of bits, each row padded to 16 bits) leaves out what the alpha
  // leaves out, for whatever draws icons without their alpha.
  const int maskStride = (side + 15) / 16 * 2;
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(maskStride * height), 0);
  for (int y = 0; y < height; ++y) {
    const auto* from = static_cast<const std::uint8_t*>(section.dsBm.bmBits) +
                       static_cast<std::ptrdiff_t>(y) * section.dsBm.bmWidthBytes;
    std::copy(from, from + side * 4,
              static_cast<std::uint8_t*>(bits) + static_cast<std::ptrdiff_t>(y) * side * 4);
    const int maskRow = bottomUp ? height - 1 - y : y;
    for (int x = 0; x < side; ++x) {
      if (from[x * 4 + 3] == 0) {
        mask[static_cast<std::size_t>(maskRow * maskStride + x / 8)] |=
            static_cast<std::uint8_t>(0x80u >> (x % 8));
      }
    }
  }
  const HBITMAP monochrome = ::CreateBitmap(side, height, 1, 1, mask.data());
  ICONINFO icon{TRUE, 0, 0, monochrome, color};
  const HICON glyph = ::CreateIconIndirect(&icon);
  ::DeleteObject(monochrome);
  ::DeleteObject(color);
  return glyph;
}

Text Win32Control::GetText() const {
  return WindowText(window_);
}

void Win32Control::SetText(const Text& text) {
  lastSet_ = text;
  ::SetWindowTextW(window_, Wide(text));
}

KeepActive::~KeepActive() {
  if (active_ == nullptr || !::IsWindow(active_) || !::IsWindowEnabled(active_)) return;
  ::SetForegroundWindow(active_);
  const bool ownFocus = focus_ != nullptr && ::IsWindow(focus_) && ::IsChild(active_, focus_);
  ::SetFocus(ownFocus ? focus_ : active_);
}

Win32FileOpenDialog::Win32FileOpenDialog(HWND owner, const ControlDescription& description)
    : owner_(owner), title_(description.text), filter_(description.filter) {
  std::replace(filter_.begin(), filter_.end(), u'|', u'\0');
  filter_.append(2, u'\0');
}

bool Win32FileOpenDialog::Execute() {
  std::wstring file(32768, L'\0');
  std::copy(fileName_.begin(), fileName_.end(), file.begin());
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner_;
  dialog.lpstrFilter = Wide(filter_);
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = initialDir_.empty() ? nullptr : Wide(initialDir_);
  dialog.lpstrTitle = Wide(title_);
  dialog.lpstrDefExt = defaultExt_.empty() ? nullptr : Wide(defaultExt_);
  dialog.Flags = OFN_EXPLORER | OFN_ENABLESIZING;
  if ((options_ & kFileMustExist) != 0) dialog.Flags |= OFN_FILEMUSTEXIST;
  if ((options_ & kNoChangeDir) != 0) dialog.Flags |= OFN_NOCHANGEDIR;
  bool chosen = false;
  {
    KeepActive keep;
    chosen = ::GetOpenFileNameW(&dialog) != FALSE;
  }
  if (!chosen) return false;
  fileName_ = FromWide(file.c_str());
  return true;
}

}  // namespace toolkit::win32
