// The real zlibcompress.exe, started and driven from outside the way a user drives it: text
// typed into its boxes, its buttons clicked, its message boxes read and answered. Runs under
// Wine with a virtual display. The path of the program comes as the first argument.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "codec/FileCodec.h"
#include "tests/TestSupport.h"
#include "window/UCompressFileForm.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

std::wstring gProgram;

std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

std::wstring TextOf(HWND window) {
  wchar_t buffer[4096] = {};
  ::SendMessageW(window, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// What a message box of the program showed.
struct Box {
  std::wstring caption;
  std::wstring text;
  bool errorIcon = false;
  std::vector<std::wstring> buttons;
};

class RunningProgram {
 public:
  // Starts the program with `arguments` after its name on the command line.
  explicit RunningProgram(const std::wstring& arguments = L"") {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring command = L"\"" + gProgram + L"\" " + arguments;
    EXPECT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &process_));
    ::WaitForInputIdle(process_.hProcess, 20000);
    for (int i = 0; i < 200 && window_ == nullptr; ++i) {
      window_ = ::FindWindowW(L"TFCompressFile", L"Zlib Compress / Uncompress");
      if (window_ == nullptr) std::this_thread::sleep_for(50ms);
    }
  }
  ~RunningProgram() {
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0) {
      ::TerminateProcess(process_.hProcess, 1);
    }
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
  }

  HWND Window() const { return window_; }
  // Controls carry 100 plus their place in the window's description as their id.
  HWND Control(const std::string& name) const {
    const auto& controls = window::FCompressFileDescription().controls;
    for (std::size_t i = 0; i < controls.size(); ++i) {
      if (controls[i].name == name) return ::GetDlgItem(window_, static_cast<int>(100 + i));
    }
    return nullptr;
  }
  void Type(const std::string& control, const std::wstring& text) {
    ::SendMessageW(Control(control), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // Clicks a button and answers every box it opens, until the program is idle again.
  std::vector<Box> Click(const std::string& button) {
    ::PostMessageW(Control(button), BM_CLICK, 0, 0);
    return AnswerBoxes();
  }
  // Presses a key in a control, through the program's own message loop.
  std::vector<Box> Press(const std::string& control, WPARAM key) {
    ::PostMessageW(Control(control), WM_KEYDOWN, key, 1);
    ::PostMessageW(Control(control), WM_KEYUP, key, 1 | (3u << 30));
    return AnswerBoxes();
  }
  std::vector<Box> AnswerBoxes() {
    std::vector<Box> boxes;
    for (int quiet = 0; quiet < 10;) {
      std::this_thread::sleep_for(100ms);
      HWND box = FindBox();
      if (box == nullptr) {
        ++quiet;
        continue;
      }
      quiet = 0;
      boxes.push_back(Read(box));
      ::PostMessageW(box, WM_COMMAND, IDOK, 0);
      for (int i = 0; i < 50 && ::IsWindow(box); ++i) std::this_thread::sleep_for(20ms);
    }
    return boxes;
  }
  // The program's progress dialog, once it shows; null when none shows within `patience`.
  HWND WaitForProgressDialog(std::chrono::milliseconds patience) const {
    for (auto waited = 0ms; waited < patience; waited += 50ms) {
      const HWND dialog = ::FindWindowW(L"TZlibCompressProgress", nullptr);
      if (dialog != nullptr && ::IsWindowVisible(dialog)) return dialog;
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }
  // Waits until the process has ended, and gives its exit code (99: it did not end).
  DWORD WaitForExit() {
    ::WaitForSingleObject(process_.hProcess, 20000);
    DWORD code = 99;
    ::GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }
  DWORD ExitCode() {
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
    ::WaitForSingleObject(process_.hProcess, 10000);
    DWORD code = 99;
    ::GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

 private:
  HWND FindBox() const {
    struct Search {
      DWORD process;
      HWND found;
    } search{process_.dwProcessId, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto& s = *reinterpret_cast<Search*>(data);
          wchar_t className[64] = {};
          ::GetClassNameW(window, className, 64);
          DWORD owner = 0;
          ::GetWindowThreadProcessId(window, &owner);
          if (owner == s.process && ::IsWindowVisible(window) &&
              std::wstring(className) == L"#32770") {
            s.found = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }
  static Box Read(HWND box) {
    Box seen;
    seen.caption = TextOf(box);
    seen.text = TextOf(::GetDlgItem(box, 0xFFFF));
    for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
      wchar_t className[64] = {};
      ::GetClassNameW(child, className, 64);
      const std::wstring kind = className;
      if (kind == L"Button") seen.buttons.push_back(TextOf(child));
      if (kind == L"Static" && (::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
          ::SendMessageW(child, STM_GETICON, 0, 0) != 0) {
        seen.errorIcon = true;
      }
    }
    return seen;
  }

  PROCESS_INFORMATION process_{};
  HWND window_ = nullptr;
};

TEST(WindowDriver, CompressUncompressAndAFailureThroughTheRealProgram) {
  TempDir dir;
  const Bytes report = TextLike(100'000, 5);
  WriteFile(dir / "report.txt", report);
  RunningProgram program;
  ASSERT_NE(program.Window(), nullptr) << "the window did not appear";
  EXPECT_EQ(TextOf(program.Control("cmbLevel")), L"Default");
  EXPECT_EQ(TextOf(program.Control("EditFile")), L"");

  program.Type("EditFile", L"  " + (dir / "report.txt").wstring() + L"  ");
  program.Type("cmbLevel", L"Max");
  auto boxes = program.Click("cmdCompress");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"File successfully compressed!");
  EXPECT_EQ(boxes[0].caption, L"zlibcompress");
  EXPECT_FALSE(boxes[0].errorIcon);
  EXPECT_EQ(boxes[0].buttons, std::vector<std::wstring>{L"OK"});
  const Bytes compressed = ReadFile(dir / "report.txt.zip");
  ASSERT_GT(compressed.size(), 2u);
  EXPECT_EQ(compressed[1], 0xDA) << "the level box said Max";

  fs::remove(dir / "report.txt");
  program.Type("EditFile", (dir / "REPORT.TXT.ZIP").wstring());
  boxes = program.Click("cmdUncompress");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"File successfully uncompressed!");
  EXPECT_EQ(ReadFile(dir / "report.txt"), report) << "names compare without case on Windows";

  program.Type("EditFile", (dir / "missing").wstring());
  boxes = program.Click("cmdUncompress");
  ASSERT_EQ(boxes.size(), 1u);
  const std::string shown = Narrow(boxes[0].text);
  const std::string prefix =
      "Cannot open file \"" + codec::FullPathName(dir / "missing.zip") + "\". ";
  EXPECT_EQ(shown.substr(0, prefix.size()), prefix) << shown;
  EXPECT_EQ(shown.back(), '.') << "the error box ends the system's text with a period";
  EXPECT_TRUE(boxes[0].errorIcon);
  EXPECT_EQ(boxes[0].buttons, std::vector<std::wstring>{L"OK"});

  program.Type("EditFile", L"");
  EXPECT_TRUE(program.Click("cmdCompress").empty()) << "an empty box does nothing";

  // No button is the default: Enter and Esc in the name box start no command.
  fs::remove(dir / "report.txt.zip");
  program.Type("EditFile", (dir / "report.txt").wstring());
  EXPECT_TRUE(program.Press("EditFile", VK_RETURN).empty());
  EXPECT_TRUE(program.Press("EditFile", VK_ESCAPE).empty());
  EXPECT_FALSE(fs::exists(dir / "report.txt.zip"));
  EXPECT_TRUE(::IsWindowVisible(program.Window()));
  EXPECT_EQ(program.ExitCode(), 0u);
}

TEST(WindowDriver, AFileNamedOnTheCommandLineIsInTheNameBox) {
  RunningProgram program(L"\"C:\\data\\r\u00e9sum\u00e9 2026.txt\"");
  ASSERT_NE(program.Window(), nullptr);
  EXPECT_EQ(TextOf(program.Control("EditFile")), L"C:\\data\\r\u00e9sum\u00e9 2026.txt");
  EXPECT_EQ(program.ExitCode(), 0u);
}

HWND ChildOfClass(HWND parent, const wchar_t* wanted) {
  for (HWND child = ::GetWindow(parent, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    wchar_t className[64] = {};
    ::GetClassNameW(child, className, 64);
    if (_wcsicmp(className, wanted) == 0) return child;
  }
  return nullptr;
}

// A sparse file of zeros: a gigabyte that takes no disk and seconds to compress.
void MakeSparse(const fs::path& name, std::int64_t size) {
  const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD ignored = 0;
  ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER end{};
  end.QuadPart = size;
  ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
  ::SetEndOfFile(file);
  ::CloseHandle(file);
}

TEST(WindowDriver, ALongCommandShowsProgressAndCancelLeavesNothing) {
  TempDir dir;
  MakeSparse(dir / "big", 2ll << 30);
  WriteFile(dir / "big.zip", {'o', 'l', 'd'});
  RunningProgram program;
  ASSERT_NE(program.Window(), nullptr);
  program.Type("EditFile", (dir / "big").wstring());
  ::PostMessageW(program.Control("cmdCompress"), BM_CLICK, 0, 0);
  const HWND dialog = program.WaitForProgressDialog(10s);
  ASSERT_NE(dialog, nullptr) << "no progress dialog";
  EXPECT_EQ(TextOf(dialog), L"zlibcompress");
  EXPECT_FALSE(::IsWindowEnabled(program.Window())) << "the window takes no input meanwhile";
  const HWND bar = ChildOfClass(dialog, L"msctls_progress32");
  ASSERT_NE(bar, nullptr);
  const LRESULT before = ::SendMessageW(bar, PBM_GETPOS, 0, 0);
  std::this_thread::sleep_for(700ms);
  EXPECT_GT(::SendMessageW(bar, PBM_GETPOS, 0, 0), before) << "the bar moves";
  // A second click, by message since the mouse cannot reach the window, starts nothing.
  ::PostMessageW(program.Control("cmdCompress"), BM_CLICK, 0, 0);
  ::PostMessageW(ChildOfClass(dialog, L"Button"), BM_CLICK, 0, 0);
  // Under Wine a message posted to the program while its dialog is up is delivered about
  // two seconds late; the cancel itself then takes milliseconds.
  for (int i = 0; i < 100 && !::IsWindowEnabled(program.Window()); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(program.AnswerBoxes().empty()) << "a cancelled command shows no box";
  EXPECT_FALSE(::IsWindow(dialog) && ::IsWindowVisible(dialog));
  EXPECT_TRUE(::IsWindowEnabled(program.Window()));
  EXPECT_EQ(ReadFile(dir / "big.zip"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big", "big.zip"}));
  EXPECT_EQ(program.ExitCode(), 0u);
}

TEST(WindowDriver, ClosingTheWindowDuringACommandEndsTheProgramCleanly) {
  TempDir dir;
  MakeSparse(dir / "big", 2ll << 30);
  WriteFile(dir / "big.zip", {'o', 'l', 'd'});
  RunningProgram program;
  ASSERT_NE(program.Window(), nullptr);
  program.Type("EditFile", (dir / "big").wstring());
  ::PostMessageW(program.Control("cmdCompress"), BM_CLICK, 0, 0);
  ASSERT_NE(program.WaitForProgressDialog(10s), nullptr);
  ::PostMessageW(program.Window(), WM_CLOSE, 0, 0);
  EXPECT_EQ(program.WaitForExit(), 0u);
  EXPECT_EQ(ReadFile(dir / "big.zip"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big", "big.zip"}));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_driver PROGRAM.exe\n");
    return 2;
  }
  gProgram = Wide(argv[1]);
  return RUN_ALL_TESTS();
}
