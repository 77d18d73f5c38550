// A file dropped from the shell onto the native window: the first one's full name goes into
// the name box. The drop is the shell's own message, built here as the shell builds it.
#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstring>

#include "toolkit/Toolkit.h"
#include "toolkit/win32/Win32Form.h"
#include "window/UCompressFile.h"

namespace {

// A drop of `names`, as the shell hands it over: a DROPFILES header and the names, each
// ending in a NUL, with one more NUL after the last. WM_DROPFILES' receiver frees it.
HDROP MakeDrop(const std::vector<std::wstring>& names) {
  std::wstring list;
  for (const auto& name : names) list += name + L'\0';
  list += L'\0';
  const SIZE_T size = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
  const HGLOBAL memory = ::GlobalAlloc(GHND, size);
  auto* header = static_cast<DROPFILES*>(::GlobalLock(memory));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), list.data(),
              list.size() * sizeof(wchar_t));
  ::GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

TEST(Win32FileDrop, TheFirstFileGoesIntoTheNameBox) {
  auto application = toolkit::CreateApplication("zlibcompress.exe");
  window::TFCompressFile form(*application);
  form.Form().Show();
  const HWND window = static_cast<toolkit::win32::Win32Form&>(form.Form()).Window();
  EXPECT_NE(::GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0) << "takes drops";
  auto& box = form.Form().FindControl("EditFile");
  for (const auto& names : std::vector<std::vector<std::wstring>>{
           {L"C:\\data\\report 2026.txt"}, {L"C:\\data\\report 2026.txt", L"C:\\other.bin"}}) {
    box.SetText(u"old text");
    ::SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(names)), 0);
    EXPECT_TRUE(box.GetText() == u"C:\\data\\report 2026.txt");
  }
}

}  // namespace
