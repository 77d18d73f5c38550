#include "toolkit/win32/Win32Controls.h"

#include <commdlg.h>

#include <algorithm>

#include "toolkit/win32/Win32Text.h"

namespace toolkit::win32 {

Text Win32Control::GetText() const {
  return WindowText(window_);
}

void Win32Control::SetText(const Text& text) {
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
  if ((options_ & FileMustExist) != 0) dialog.Flags |= OFN_FILEMUSTEXIST;
  if ((options_ & NoChangeDir) != 0) dialog.Flags |= OFN_NOCHANGEDIR;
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
