// The native window's answers to the shell and the system: a file dropped from the shell
// puts the first one's full name into the name box (the drop is the shell's own message,
// built here as the shell builds it), and a change of screen density lays the window out
// again.
#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstring>
#include <tuple>

#include "toolkit/Toolkit.h"
#include "toolkit/win32/Win32Form.h"
#include "window/UCompressFile.h"
#include "window/UCompressFileForm.h"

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

// Moved to a screen of twice the density: the same description laid out again at 2x.
TEST(Win32Dpi, ADensityChangeLaysTheWindowOutAgain) {
  auto application = toolkit::CreateApplication("zlibcompress.exe");
  window::TFCompressFile form(*application);
  form.Form().Show();
  const HWND window = static_cast<toolkit::win32::Win32Form&>(form.Form()).Window();
  RECT before{};
  ::GetWindowRect(window, &before);
  RECT suggested{before.left, before.top, before.left + 700, before.top + 250};
  ::SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
  RECT client{};
  ::GetClientRect(window, &client);
  EXPECT_EQ(client.right, 2 * 326);
  EXPECT_EQ(client.bottom, 2 * 92);
  for (const auto& [name, left, top] :
       {std::tuple{"cmdUncompress", 215, 65}, std::tuple{"EditFile", 72, 7}}) {
    RECT place{};
    HWND control = nullptr;
    const auto& controls = window::FCompressFileDescription().controls;
    for (std::size_t i = 0; i < controls.size(); ++i) {
      if (controls[i].name == name) control = ::GetDlgItem(window, static_cast<int>(100 + i));
    }
    ASSERT_NE(control, nullptr) << name;
    ::GetWindowRect(control, &place);
    ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
    EXPECT_EQ(place.left, 2 * left) << name;
    EXPECT_EQ(place.top, 2 * top) << name;
  }
}

}  // namespace
