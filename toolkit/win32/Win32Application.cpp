#include "toolkit/win32/Win32Application.h"

#include <commctrl.h>
#include <shellapi.h>

#include "toolkit/ToolkitTexts.h"
#include "toolkit/win32/Win32Controls.h"
#include "toolkit/win32/Win32Form.h"
#include "toolkit/win32/Win32Text.h"

namespace toolkit {

std::unique_ptr<Application> CreateApplication(const char* /*programPath*/) {
  return std::make_unique<win32::Win32Application>();
}

std::vector<Text> CommandLineArguments(int /*argc*/, char** /*argv*/) {
  // The narrow arguments are in the system's code page; the wide command line has every name.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<Text> arguments;
  for (int i = 1; wide != nullptr && i < count; ++i) arguments.push_back(win32::FromWide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

namespace win32 {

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
  ::MessageBoxW(nullptr, Wide(text), Wide(Title()), MB_OK | MB_TASKMODAL);
}

void Win32Application::ShowError(const Text& message) {
  KeepActive keep;
  ::MessageBoxW(nullptr, Wide(ErrorBoxText(message)), Wide(Title()),
                MB_OK | MB_ICONERROR | MB_TASKMODAL);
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
