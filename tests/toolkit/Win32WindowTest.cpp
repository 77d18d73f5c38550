// The native window's answers to the shell and the system: a file dropped from the shell
// puts its full name into the name box, several each in double quotes (the drop is the shell's own
// message, built here as the shell builds it), and a change of screen density lays the window out
// again. The border and placement follow the form description.
#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>
#include <string>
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

TEST(Win32FileDrop, TheFilesGoIntoTheNameBox) {
  auto application = toolkit::CreateApplication("zlibcompress.exe");
  window::TFCompressFile form(*application);
  form.Form().Show();
  const HWND window = static_cast<toolkit::win32::Win32Form&>(form.Form()).Window();
  EXPECT_NE(::GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0) << "takes drops";
  auto& box = form.Form().FindControl("EditFile");
  // One name as it is; several each in double quotes, in the drop's order.
  const std::pair<std::vector<std::wstring>, std::u16string> drops[] = {
      {{L"C:\\data\\report 2026.txt"}, u"C:\\data\\report 2026.txt"},
      {{L"C:\\other.bin", L"C:\\data\\report 2026.txt"},
       u"\"C:\\other.bin\" \"C:\\data\\report 2026.txt\""},
  };
  for (const auto& [names, shown] : drops) {
    box.SetText(u"old text");
    ::SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(names)), 0);
    EXPECT_EQ(box.GetText(), shown);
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

// The description's border and placement, as the Qt build honours them: the program's own
// form (fixed single border, centred in the work area by its frame) and the same form asking
// for neither (a sizing frame with a maximize box, placed where the system puts new windows).
TEST(Win32Form, TheBorderAndPlacementFollowTheDescription) {
  auto application = toolkit::CreateApplication("zlibcompress.exe");
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  struct Case {
    bool fixedSingleBorder;
    bool centerOnScreen;
  };
  for (const Case c :
       {Case{true, true}, Case{false, false}, Case{true, false}, Case{false, true}}) {
    toolkit::FormDescription description = window::FCompressFileDescription();
    description.fixedSingleBorder = c.fixedSingleBorder;
    description.centerOnScreen = c.centerOnScreen;
    const auto form = application->CreateForm(description);
    const HWND window = static_cast<toolkit::win32::Win32Form&>(*form).Window();
    const auto style = static_cast<DWORD>(::GetWindowLongW(window, GWL_STYLE));
    const std::string which = std::string("fixed ") + (c.fixedSingleBorder ? "yes" : "no") +
                              ", centred " + (c.centerOnScreen ? "yes" : "no");
    EXPECT_EQ((style & WS_THICKFRAME) != 0, !c.fixedSingleBorder) << which;
    EXPECT_EQ((style & WS_MAXIMIZEBOX) != 0, !c.fixedSingleBorder) << which;
    EXPECT_NE(style & WS_MINIMIZEBOX, 0u) << which;
    EXPECT_NE(style & WS_SYSMENU, 0u) << which;
    RECT client{};
    ::GetClientRect(window, &client);
    EXPECT_EQ(client.right, 326) << which;
    EXPECT_EQ(client.bottom, 92) << which;
    RECT frame{};
    ::GetWindowRect(window, &frame);
    const int centreX = (work.left + work.right) / 2 - (frame.left + frame.right) / 2;
    const int centreY = (work.top + work.bottom) / 2 - (frame.top + frame.bottom) / 2;
    if (c.centerOnScreen) {
      EXPECT_LE(std::abs(centreX), 1) << which;
      EXPECT_LE(std::abs(centreY), 1) << which;
    } else {
      EXPECT_GT(std::abs(centreX) + std::abs(centreY), 1) << which << ": the system's place";
    }
  }
}
