// The real zlibcompress.exe, started and driven from outside the way a user drives it: text
// typed into its boxes, its buttons clicked, its message boxes read and answered. Runs under
// Wine with a virtual display. The path of the program comes as the first argument.
//
// A long command is long by construction: its source's reads are held by the read gate of
// tests/realinput/read_gate.py, which the ctest registration runs around this program, on the
// Linux side, and which it asks for through a TCP connection on 127.0.0.1 (READ_GATE_PORT).

// Before windows.h, which would otherwise bring the older sockets.
#include <winsock2.h>

#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "codec/CompressionLevel.h"
#include "codec/FileCodec.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WineReadGate.h"
#include "window/UCompressFileForm.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

std::wstring gProgram;

// How long the driver waits for anything the program does at once (its window, a box, its
// end): far past what any machine, however loaded, takes under Wine, so that reaching it
// means the event never came.
constexpr auto kPatience = 120s;
constexpr DWORD kPatienceMs = 120'000;

// Polls `condition` until it holds; false when it has not within kPatience.
template <typename Condition>
bool WaitFor(Condition condition) {
  for (const auto giveUp = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < giveUp;) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// A click sent to a button from a thread of its own. The send returns once the program has
// handled the click to its end (the command it started and every box that showed included),
// which a click posted by message would not tell.
class SentClick {
 public:
  explicit SentClick(HWND button)
      : sender_([this, button] {
          DWORD_PTR ignored = 0;
          ::SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_NORMAL, kPatienceMs, &ignored);
          handled_ = true;
        }) {}
  ~SentClick() { sender_.join(); }
  SentClick(const SentClick&) = delete;
  SentClick& operator=(const SentClick&) = delete;
  bool Handled() const { return handled_; }

 private:
  std::atomic<bool> handled_ = false;
  std::thread sender_;  // last: started once handled_ exists
};

std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

std::wstring TextOf(HWND window) {
  wchar_t buffer[4096] = {};
  ::SendMessageW(window, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer));
  return buffer;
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
    // Ready once it first waits for input: its window and every control made.
    EXPECT_EQ(::WaitForInputIdle(process_.hProcess, kPatienceMs), 0u)
        << "waited " << kPatienceMs << " ms for the program to wait for input";
    window_ = ::FindWindowW(L"TFCompressFile", L"Zlib Compress / Uncompress");
  }
  ~RunningProgram() {
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(process_.hProcess, kPatienceMs) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the program did not end when its window was closed";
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
  // Clicks a button, answers every box the click opens, and returns once the program has
  // handled the click to its end.
  std::vector<Box> Click(const std::string& button) {
    const SentClick click(Control(button));
    return AnswerBoxesUntilHandled(click, "the click on " + button);
  }
  // Answers every box that opens until the program has handled `click` to its end; fails
  // the test, saying what it waited for, when that takes longer than kPatience.
  std::vector<Box> AnswerBoxesUntilHandled(const SentClick& click, const std::string& what) {
    return AnswerBoxesUntil([&click] { return click.Handled(); }, what + " to be handled");
  }
  // Presses a key in a control, through the program's own message loop, and returns once the
  // program has handled it, with the boxes it opened. Handled is told by a letter pressed
  // after it into the name box, which the program reads only after the key (a posted message
  // and the character it is translated into come in order) and drops while a command runs.
  std::vector<Box> Press(const std::string& control, WPARAM key) {
    const HWND name = Control("EditFile");
    const std::wstring before = TextOf(name);
    ::PostMessageW(Control(control), WM_KEYDOWN, key, 1);
    ::PostMessageW(Control(control), WM_KEYUP, key, 1 | (3u << 30));
    ::PostMessageW(name, WM_KEYDOWN, 'X', 1);
    ::PostMessageW(name, WM_KEYUP, 'X', 1 | (3u << 30));
    auto boxes = AnswerBoxesUntil([&] { return TextOf(name).size() > before.size(); },
                                  "the keys pressed to be handled");
    ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(before.c_str()));
    return boxes;
  }
  // The program's progress dialog, once it shows; null (and the test failed) when none shows
  // within kPatience.
  HWND WaitForProgressDialog() const {
    HWND dialog = nullptr;
    const bool shown = WaitFor([&dialog] {
      dialog = ::FindWindowW(L"TZlibCompressProgress", nullptr);
      return dialog != nullptr && ::IsWindowVisible(dialog);
    });
    EXPECT_TRUE(shown) << "waited " << kPatienceMs << " ms for the progress dialog";
    return shown ? dialog : nullptr;
  }
  // Waits until the process has ended, and gives its exit code (99: it did not end, and the
  // test failed).
  DWORD WaitForExit() {
    EXPECT_EQ(::WaitForSingleObject(process_.hProcess, kPatienceMs), WAIT_OBJECT_0)
        << "waited " << kPatienceMs << " ms for the program to end";
    DWORD code = 99;
    ::GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }
  // Closes the window and gives the program's exit code once it has ended.
  DWORD ExitCode() {
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
    return WaitForExit();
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

  // Answers every box of the program that shows until `done`; fails the test, saying `what`
  // it waited for, when `done` has not come within kPatience.
  std::vector<Box> AnswerBoxesUntil(const std::function<bool()>& done, const std::string& what) {
    std::vector<Box> boxes;
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > giveUp) {
        ADD_FAILURE() << "waited " << kPatienceMs << " ms for " << what;
        break;
      }
      const HWND box = FindBox();
      if (box == nullptr) {
        std::this_thread::sleep_for(20ms);
        continue;
      }
      boxes.push_back(Read(box));
      ::PostMessageW(box, WM_COMMAND, IDOK, 0);
      EXPECT_TRUE(WaitFor([box] { return !::IsWindow(box) || !::IsWindowVisible(box); }))
          << "a box stayed open after its OK: " << Narrow(boxes.back().text);
    }
    return boxes;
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
  EXPECT_EQ(compressed[1], codec::LevelRow(codec::TZCompressionLevel::zcMax).headerFlags)
      << "the level box said Max";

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

TEST(WindowDriver, TheManifestIsEmbeddedAndParsed) {
  const HMODULE exe = ::LoadLibraryExW(gProgram.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(exe, nullptr);
  const HRSRC found = ::FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no manifest in the program";
  const std::string manifest(static_cast<const char*>(::LockResource(::LoadResource(exe, found))),
                             ::SizeofResource(exe, found));
  for (const char* part :
       {"Microsoft.Windows.Common-Controls", "PerMonitorV2", "longPathAware", "supportedOS"}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
  ::FreeLibrary(exe);
  // The system's own reader takes it: the activation context the program starts with.
  ACTCTXW context{};
  context.cbSize = sizeof context;
  context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  context.lpSource = gProgram.c_str();
  context.lpResourceName = MAKEINTRESOURCEW(1);
  const HANDLE activation = ::CreateActCtxW(&context);
  EXPECT_NE(activation, INVALID_HANDLE_VALUE) << "the manifest does not parse";
  if (activation != INVALID_HANDLE_VALUE) ::ReleaseActCtx(activation);
}

// Sends `message` to `window` and waits until its window procedure has returned: what it
// asked is done. False when the program does not answer within kPatience.
bool SendAndWait(HWND window, UINT message) {
  DWORD_PTR ignored = 0;
  return ::SendMessageTimeoutW(window, message, 0, 0, SMTO_NORMAL, kPatienceMs, &ignored) != 0;
}

// The pixels per inch that programs started from now on take as the system's, as winecfg
// sets it; back to 96 when it goes.
class SystemDpi {
 public:
  explicit SystemDpi(DWORD dpi) { Set(dpi); }
  ~SystemDpi() { Set(96); }

 private:
  static void Set(DWORD dpi) {
    ::RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &dpi,
                      sizeof dpi);
  }
};

// Writes the screen's pixels under `window` (frame and all) as a PNG picture.
void SaveScreenshot(HWND window, const fs::path& target) {
  RECT frame{};
  ::GetWindowRect(window, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const HDC screen = ::GetDC(nullptr);
  const HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  const HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
  Bytes raw;  // PNG rows: a filter byte, then RGB
  const auto* pixels = static_cast<const std::uint8_t*>(bits);
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = pixels + (y * width + x) * 4;
      raw.insert(raw.end(), {p[2], p[1], p[0]});
    }
  }
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);

  const auto chunk = [](Bytes& out, const char* kind, const Bytes& data) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(data.size() >> shift));
    Bytes body(kind, kind + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(crc >> shift));
  };
  Bytes header;
  for (const int value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      header.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  uLongf size = compressBound(raw.size());
  Bytes packed(size);
  compress2(packed.data(), &size, raw.data(), raw.size(), 9);
  packed.resize(size);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", {});
  WriteFile(target, png);
}

// The window from the one description at 96 and at 192 pixels per inch: every control where
// the description puts it, scaled, and no caption cut. Pictures of both go to the test's folder.
TEST(WindowDriver, TheWindowLaysOutAt96And192DpiWithNoTextCut) {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const fs::path folder = fs::path(self).parent_path();
  for (const DWORD dpi : {96u, 192u}) {
    SCOPED_TRACE(dpi);
    SystemDpi setting(dpi);
    RunningProgram program;
    ASSERT_NE(program.Window(), nullptr);
    const double scale = dpi / 96.0;
    const auto scaled = [scale](int pixels) {
      return static_cast<LONG>(std::lround(pixels * scale));
    };
    const auto& form = window::FCompressFileDescription();
    RECT client{};
    ::GetClientRect(program.Window(), &client);
    EXPECT_EQ(client.right, scaled(form.clientWidth));
    EXPECT_EQ(client.bottom, scaled(form.clientHeight));
    const HFONT font =
        ::CreateFontW(-scaled(form.fontPixelHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                      DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                      DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
    const HDC context = ::GetDC(nullptr);
    const HGDIOBJ old = ::SelectObject(context, font);
    for (const auto& control : form.controls) {
      if (control.kind == toolkit::ControlKind::kFileOpenDialog) continue;
      SCOPED_TRACE(control.name);
      RECT place{};
      ::GetWindowRect(program.Control(control.name), &place);
      ::MapWindowPoints(nullptr, program.Window(), reinterpret_cast<POINT*>(&place), 2);
      EXPECT_EQ(place.left, scaled(control.left));
      EXPECT_EQ(place.top, scaled(control.top));
      if (control.text.empty() || control.kind == toolkit::ControlKind::kComboBox) continue;
      SIZE extent{};
      const std::wstring text(control.text.begin(), control.text.end());
      ::GetTextExtentPoint32W(context, text.c_str(), static_cast<int>(text.size()), &extent);
      EXPECT_LE(extent.cx, place.right - place.left) << "the caption is cut";
      EXPECT_LE(extent.cy, place.bottom - place.top) << "the caption is cut";
    }
    ::SelectObject(context, old);
    ::ReleaseDC(nullptr, context);
    ::DeleteObject(font);
    // Painted before the picture: the window handles the paint it is sent.
    ::RedrawWindow(program.Window(), nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    EXPECT_TRUE(SendAndWait(program.Window(), WM_NULL));
    SaveScreenshot(program.Window(),
                   folder / ("zlibcompress-wine-" + std::to_string(dpi) + "dpi.png"));
    EXPECT_EQ(program.ExitCode(), 0u);
  }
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

// A folder with a source and an older destination, and the program compressing the one into
// the other, held at a read of the source from its fifth on, until its progress dialog shows.
// The test lets the command go on (ReadGate::Release) once its cancel is in.
struct LongCompress {
  LongCompress() {
    MakeSparse(dir / "big", 64ll << 20);
    WriteFile(dir / "big.zip", kOlder);
    if (program.Window() == nullptr) return;
    gate.emplace(dir / "big", 4);
    program.Type("EditFile", (dir / "big").wstring());
    click.emplace(program.Control("cmdCompress"));
    if (!gate->WaitHeld()) return;
    dialog = program.WaitForProgressDialog();
  }
  // A test that stopped part-way leaves the command held: the gate opens, and the command's
  // boxes are answered until it has ended, before the program is told to close.
  ~LongCompress() {
    gate.reset();
    Ended();
  }
  // Once the command has been let go: the boxes it showed, when it has ended.
  std::vector<Box> Ended() {
    if (!click) return {};
    return program.AnswerBoxesUntilHandled(*click, "the long command to end");
  }
  void ExpectNothingHarmed() const {
    EXPECT_EQ(ReadFile(dir / "big.zip"), kOlder);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big", "big.zip"}));
  }

  inline static const Bytes kOlder = {'o', 'l', 'd'};
  TempDir dir;
  RunningProgram program;
  std::optional<ReadGate> gate;    // opened before the program is told to close
  std::optional<SentClick> click;  // ends before the program is told to close
  HWND dialog = nullptr;
};

TEST(WindowDriver, ALongCommandShowsProgressAndCancelLeavesNothing) {
  LongCompress scene;
  RunningProgram& program = scene.program;
  const HWND dialog = scene.dialog;
  ASSERT_NE(dialog, nullptr) << "no progress dialog";
  EXPECT_EQ(TextOf(dialog), L"zlibcompress");
  // A key typed into the name box meanwhile is dropped, not kept for later.
  ::PostMessageW(program.Control("EditFile"), WM_CHAR, L'x', 1);
  const HWND bar = ChildOfClass(dialog, L"msctls_progress32");
  ASSERT_NE(bar, nullptr);
  // The bar shows at most the reads before the hold; a few more reads (each a few thousandths
  // of the source), and it shows more.
  const LRESULT before = ::SendMessageW(bar, PBM_GETPOS, 0, 0);
  scene.gate->Allow(4);
  ASSERT_TRUE(scene.gate->WaitHeld());
  EXPECT_TRUE(WaitFor([&] { return ::SendMessageW(bar, PBM_GETPOS, 0, 0) > before; }))
      << "the bar moves";
  // A second click, by message since the mouse cannot reach the window, starts nothing.
  ::PostMessageW(program.Control("cmdCompress"), BM_CLICK, 0, 0);
  const HWND cancel = ChildOfClass(dialog, L"Button");
  ::PostMessageW(cancel, BM_CLICK, 0, 0);
  // Under Wine a message posted to the program while its dialog is up is delivered about
  // two seconds late. The dialog turns its button off as it takes the cancel; once it has
  // answered a message sent after that, the cancel is in, and the command may go on to see it.
  EXPECT_TRUE(WaitFor([&] { return !::IsWindowEnabled(cancel); })) << "Cancel was not taken";
  EXPECT_TRUE(SendAndWait(dialog, WM_NULL));
  scene.gate->Release();
  EXPECT_TRUE(scene.Ended().empty()) << "a cancelled command shows no box";
  EXPECT_FALSE(::IsWindow(dialog) && ::IsWindowVisible(dialog));
  EXPECT_EQ(TextOf(program.Control("EditFile")), (scene.dir / "big").wstring());
  scene.ExpectNothingHarmed();
  EXPECT_EQ(program.ExitCode(), 0u);
}

// The progress dialog at 96 and at 192 pixels per inch: laid out at the screen's scale, every
// text whole inside its control and every control inside the dialog, the window's title bar
// left in sight above it.
TEST(WindowDriver, TheProgressDialogLaysOutAt96And192DpiWithNoTextCut) {
  for (const DWORD dpi : {96u, 192u}) {
    SCOPED_TRACE(dpi);
    SystemDpi setting(dpi);
    LongCompress scene;
    const HWND dialog = scene.dialog;
    ASSERT_NE(dialog, nullptr) << "no progress dialog";
    const double scale = dpi / 96.0;
    const auto& form = window::FCompressFileDescription();
    const HFONT font = ::CreateFontW(-static_cast<int>(std::lround(form.fontPixelHeight * scale)),
                                     0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                     DEFAULT_PITCH | FF_SWISS, Wide(form.fontName).c_str());
    const HDC context = ::GetDC(nullptr);
    const HGDIOBJ old = ::SelectObject(context, font);
    RECT client{};
    ::GetClientRect(dialog, &client);
    EXPECT_GE(client.right, std::lround(360 * scale));
    int texts = 0;
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
      RECT place{};
      ::GetWindowRect(child, &place);
      ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
      EXPECT_GE(place.left, 0);
      EXPECT_GE(place.top, 0);
      EXPECT_LE(place.right, client.right);
      EXPECT_LE(place.bottom, client.bottom);
      const std::wstring text = TextOf(child);
      if (text.empty()) continue;
      ++texts;
      SCOPED_TRACE(Narrow(text));
      SIZE extent{};
      ::GetTextExtentPoint32W(context, text.c_str(), static_cast<int>(text.size()), &extent);
      EXPECT_LE(extent.cx, place.right - place.left) << "the text is cut";
      EXPECT_LE(extent.cy, place.bottom - place.top) << "the text is cut";
    }
    EXPECT_GE(texts, 3) << "the caption, the figures and Cancel";
    ::SelectObject(context, old);
    ::ReleaseDC(nullptr, context);
    ::DeleteObject(font);
    RECT frame{};
    ::GetWindowRect(dialog, &frame);
    POINT windowClient{0, 0};
    ::ClientToScreen(scene.program.Window(), &windowClient);
    EXPECT_GE(frame.top, windowClient.y) << "the window's title bar stays in sight";
    // The dialog's close box cancels the command: once the dialog has handled it, the command
    // may go on to see it.
    EXPECT_TRUE(SendAndWait(dialog, WM_CLOSE));
    scene.gate->Release();
    EXPECT_TRUE(scene.Ended().empty());
    scene.ExpectNothingHarmed();
  }
}

TEST(WindowDriver, ClosingTheWindowDuringACommandEndsTheProgramCleanly) {
  LongCompress scene;
  ASSERT_NE(scene.dialog, nullptr) << "no progress dialog";
  // Once the window has handled the close, the command is cancelled and may go on to see it.
  EXPECT_TRUE(SendAndWait(scene.program.Window(), WM_CLOSE));
  scene.gate->Release();
  EXPECT_EQ(scene.program.WaitForExit(), 0u);
  scene.ExpectNothingHarmed();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_driver PROGRAM.exe\n");
    return 2;
  }
  gProgram = Wide(argv[1]);
  WSADATA winsock{};
  if (::WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return 2;
  const int status = RUN_ALL_TESTS();
  ::WSACleanup();
  return status;
}
