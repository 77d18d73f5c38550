#include "toolkit/win32/Win32Application.h"

#include <commctrl.h>
#include <shellapi.h>

#include "toolkit/ToolkitTexts.h"
#include "toolkit/win32/Win32Controls.h"
#include "toolkit/win32/Win32Form.h"
#include "toolkit/win32/Win32Text.h"
#include "toolkit/win32/Win32Wildcards.h"
#include "toolkit/win32/Win32WorkRunner.h"

namespace toolkit {

std::unique_ptr<Application> CreateApplication(const char* /*programPath*/) {
  return std::make_unique<win32::Win32Application>();
}

std::vector<Text> CommandLineArguments(int /*argc*/, char** /*argv*/) {
  // The narrow arguments are in the system's code page; the wide command line has every name.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<Text> arguments;
  // Wildcards are the program's to expand on Windows, in names only: not in an option, but
  // after "--" in a name that begins with "-" too.
  bool optionsEnded = false;
  for (int i = 1; wide != nullptr && i < count; ++i) {
    const std::wstring argument = wide[i];
    if (!optionsEnded && argument.starts_with(L"-")) {
      arguments.push_back(win32::FromWide(argument));
    } else {
      for (const auto& name : win32::ExpandWildcards(argument)) {
        arguments.push_back(win32::FromWide(name));
      }
    }
    optionsEnded = optionsEnded || argument == L"--";
  }
  ::LocalFree(wide);
  return arguments;
}

namespace win32 {
namespace {

// The screen's drawing context with the message boxes' font chosen into it, for measuring.
class MessageFontContext {
 public:
  MessageFontContext() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    font_ = ::CreateFontIndirectW(&metrics.lfMessageFont);
    old_ = ::SelectObject(context_, font_);
  }
  ~MessageFontContext() {
    ::SelectObject(context_, old_);
    ::DeleteObject(font_);
    ::ReleaseDC(nullptr, context_);
  }
  MessageFontContext(const MessageFontContext&) = delete;
  MessageFontContext& operator=(const MessageFontContext&) = delete;

  int Width(std::u16string_view piece) const {
    SIZE size{};
    ::GetTextExtentPoint32W(context_, reinterpret_cast<const wchar_t*>(piece.data()),
                            static_cast<int>(piece.size()), &size);
    return static_cast<int>(size.cx);
  }

 private:
  HDC context_ = ::GetDC(nullptr);
  HFONT font_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

// A message box breaks its lines only at blanks and grows as wide as its longest line, so a
// long file name would take it past the screen's edge (and its OK button with it). Its text
// gets line breaks here, at blanks where it can and inside a name where it must, as the Linux
// box wraps, measured in the font the box draws with (at the system's pixels per inch, which
// the box and its metrics follow). Three eighths of the work area leave room for the icon and
// margins at any density, and stay below the width where the box would break a line again by
// itself (Wine's box does, where a line may break by Unicode's rules, at about 635 pixels at
// 96 pixels per inch).
Text FittedToScreen(const Text& text) {
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const MessageFontContext measure;
  return BreakLines(text, (work.right - work.left) * 3 / 8,
                    [&measure](std::u16string_view piece) { return measure.Width(piece); });
}

}  // namespace

Win32Application::Win32Application() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
}

std::unique_ptr<Form> Win32Application::CreateForm(const FormDescription& description) {
  return std::make_unique<Win32Form>(*this, description);
}

void Win32Application::SetCursor(Cursor cursor) {
  waiting_ = cursor == Cursor::kWait;
  ::SetCursor(::LoadCursorW(nullptr, waiting_ ? IDC_WAIT : IDC_ARROW));
}

void Win32Application::ShowMessage(const Text& text) {
  // No owner: the box is centred on the screen; task-modal: the window waits for it.
  KeepActive keep;
  ::MessageBoxW(nullptr, Wide(FittedToScreen(text)), Wide(Title()), MB_OK | MB_TASKMODAL);
}

void Win32Application::ShowError(const Text& message) {
  KeepActive keep;
  ::MessageBoxW(nullptr, Wide(FittedToScreen(message)), Wide(Title()),
                MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

void Win32Application::RunWithProgress(const Text& caption,
                                       const std::function<void(WorkProgress&)>& work) {
  // The system's dialog face at its usual 8 points, at the screen's density: no form lends
  // its own.
  Win32WorkRunner runner(nullptr, Title(), DialogFont{"MS Shell Dlg 2", 11}, ScreenScale);
  runner.Run(caption, work);
}

int Win32Application::Run(Form& mainForm) {
  mainForm.Show();
  const HWND window = static_cast<Win32Form&>(mainForm).Window();
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Tab and Shift+Tab move between the controls, as in a dialog box.
    if (::IsDialogMessageW(window, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}

Text Win32Application::ExeName() const {
  std::wstring name(32768, L'\0');
  name.resize(::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
  return FromWide(name);
}

Text Win32Application::Title() const {
  return ApplicationTitle(ExeName());
}

}  // namespace win32
}  // namespace toolkit
