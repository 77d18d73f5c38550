#include "toolkit/win32/Win32ProgressDialog.h"

#include <commctrl.h>
#include <shobjidl.h>

#include "toolkit/WorkState.h"
#include "toolkit/win32/Win32Text.h"

namespace toolkit::win32 {
namespace {

constexpr wchar_t kClassName[] = L"TZlibCompressProgress";
constexpr int kWidth = 360;
constexpr int kHeight = 150;

void RegisterClassOnce(WNDPROC procedure) {
  static const bool registered = [procedure] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    return ::RegisterClassExW(&windowClass) != 0;
  }();
  (void)registered;
}

HWND Child(HWND parent, const wchar_t* windowClass, const Text& text, DWORD style, int id,
           RECT place, HFONT font) {
  const HWND child = ::CreateWindowExW(
      0, windowClass, Wide(text), WS_CHILD | WS_VISIBLE | style, place.left, place.top,
      place.right - place.left, place.bottom - place.top, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
  ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return child;
}

}  // namespace

Win32ProgressDialog::Win32ProgressDialog(HWND owner, const Text& title, const Text& caption,
                                         HFONT font, void (*onCancel)(void*), void* context)
    : onCancel_(onCancel), context_(context) {
  RegisterClassOnce(Procedure);
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  RECT frame{0, 0, kWidth, kHeight};
  ::AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT ownerRect{};
  ::GetWindowRect(owner, &ownerRect);
  const int left = (ownerRect.left + ownerRect.right - width) / 2;
  const int top = (ownerRect.top + ownerRect.bottom - height) / 2;
  window_ = ::CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kClassName, Wide(title),
                              style, left, top, width, height, owner, nullptr,
                              ::GetModuleHandleW(nullptr), this);
  Child(window_, L"STATIC", caption, SS_LEFT | SS_NOPREFIX, 1, {12, 10, kWidth - 12, 28}, font);
  bar_ = Child(window_, PROGRESS_CLASSW, u"", 0, 2, {12, 34, kWidth - 12, 52}, font);
  ::SendMessageW(bar_, PBM_SETRANGE32, 0, kProgressSteps);
  details_ =
      Child(window_, L"STATIC", u"", SS_LEFT | SS_NOPREFIX, 3, {12, 60, kWidth - 12, 78}, font);
  timeLeft_ =
      Child(window_, L"STATIC", u"", SS_LEFT | SS_NOPREFIX, 4, {12, 82, kWidth - 12, 100}, font);
  const HWND cancel = Child(window_, L"BUTTON", u"Cancel", BS_DEFPUSHBUTTON | WS_TABSTOP, IDCANCEL,
                            {kWidth - 100, 112, kWidth - 12, 136}, font);
  ::ShowWindow(window_, SW_SHOW);
  ::SetFocus(cancel);
}

Win32ProgressDialog::~Win32ProgressDialog() {
  if (::IsWindow(window_)) ::DestroyWindow(window_);
}

void Win32ProgressDialog::Update(std::int64_t done, std::int64_t total,
                                 std::chrono::duration<double> elapsed) {
  ::SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(ProgressStep(done, total)), 0);
  ::SetWindowTextW(details_, Wide(ProgressDetails(done, total, elapsed)));
  ::SetWindowTextW(timeLeft_, Wide(TimeLeftText(done, total, elapsed)));
}

void Win32ProgressDialog::Hide() {
  ::ShowWindow(window_, SW_HIDE);
}

LRESULT CALLBACK Win32ProgressDialog::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* dialog = reinterpret_cast<Win32ProgressDialog*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  const bool cancel = (message == WM_COMMAND && LOWORD(w) == IDCANCEL) || message == WM_CLOSE;
  if (cancel && dialog != nullptr) {
    dialog->Hide();
    dialog->onCancel_(dialog->context_);
    return 0;
  }
  if (message == WM_CTLCOLORSTATIC) {
    ::SetBkMode(reinterpret_cast<HDC>(w), TRANSPARENT);
    return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
  }
  return ::DefWindowProcW(window, message, w, l);
}

TaskbarProgress::TaskbarProgress(HWND window) : window_(window) {
  comStarted_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  void* list = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ITaskbarList3, &list))) {
    list_ = static_cast<ITaskbarList3*>(list);
    if (FAILED(list_->HrInit())) {
      list_->Release();
      list_ = nullptr;
    }
  }
}

TaskbarProgress::~TaskbarProgress() {
  if (list_ != nullptr) {
    list_->SetProgressState(window_, TBPF_NOPROGRESS);
    list_->Release();
  }
  if (comStarted_) ::CoUninitialize();
}

void TaskbarProgress::Update(std::int64_t done, std::int64_t total) {
  if (list_ == nullptr) return;
  list_->SetProgressValue(window_, static_cast<ULONGLONG>(ProgressStep(done, total)),
                          static_cast<ULONGLONG>(kProgressSteps));
}

}  // namespace toolkit::win32
