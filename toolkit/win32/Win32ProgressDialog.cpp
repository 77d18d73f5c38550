#include "toolkit/win32/Win32ProgressDialog.h"

#include <commctrl.h>
#include <shobjidl.h>

#include <algorithm>
#include <utility>

#include "toolkit/FormLayout.h"
#include "toolkit/WorkState.h"
#include "toolkit/win32/Win32Text.h"

namespace toolkit::win32 {
namespace {

constexpr wchar_t kClassName[] = L"TZlibCompressProgress";
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExtendedStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
// The layout, in pixels at 96 per inch: the least width of the client area, the margin
// around it, and the bar's and the button's least sizes.
constexpr int kWidth = 360;
constexpr int kMargin = 12;
constexpr int kBarHeight = 18;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 24;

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

HWND Child(HWND parent, const wchar_t* windowClass, const Text& text, DWORD style, int id) {
  return ::CreateWindowExW(0, windowClass, Wide(text), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                           parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           ::GetModuleHandleW(nullptr), nullptr);
}

// The size `text` takes in `font`.
SIZE TextExtent(HWND window, HFONT font, const std::wstring& text) {
  const HDC context = ::GetDC(window);
  const HGDIOBJ previous = ::SelectObject(context, font);
  SIZE extent{};
  ::GetTextExtentPoint32W(context, text.c_str(), static_cast<int>(text.size()), &extent);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(context, &metrics);
  extent.cy = std::max(extent.cy, metrics.tmHeight);
  ::SelectObject(context, previous);
  ::ReleaseDC(window, context);
  return extent;
}

// The work area of the screen that holds most of `window`.
RECT WorkArea(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  return monitor.rcWork;
}

}  // namespace

Win32ProgressDialog::Win32ProgressDialog(HWND owner, const Text& title, const Text& caption,
                                         DialogFont font, double scale,
                                         std::function<void()> onCancel)
    : fontDescription_(std::move(font)), onCancel_(std::move(onCancel)) {
  RegisterClassOnce(Procedure);
  // An owned popup has no taskbar button of its own; one of no window's must have one.
  window_ = ::CreateWindowExW(kExtendedStyle | (owner == nullptr ? WS_EX_APPWINDOW : 0), kClassName,
                              Wide(title), kStyle, 0, 0, 0, 0, owner, nullptr,
                              ::GetModuleHandleW(nullptr), this);
  caption_ = Child(window_, L"STATIC", caption, SS_LEFT | SS_NOPREFIX, 1);
  bar_ = Child(window_, PROGRESS_CLASSW, u"", 0, 2);
  ::SendMessageW(bar_, PBM_SETRANGE32, 0, kProgressSteps);
  details_ = Child(window_, L"STATIC", u"", SS_LEFT | SS_NOPREFIX, 3);
  timeLeft_ = Child(window_, L"STATIC", u"", SS_LEFT | SS_NOPREFIX, 4);
  cancel_ = Child(window_, L"BUTTON", u"Cancel", BS_DEFPUSHBUTTON | WS_TABSTOP, IDCANCEL);
  const SIZE client = Layout(scale);

  // Just below the owner's title bar, centred across the owner: the owner's caption stays in
  // sight. Without an owner, centred on the screen. Kept inside the work area.
  RECT frame{0, 0, client.cx, client.cy};
  ::AdjustWindowRectEx(&frame, kStyle, FALSE, kExtendedStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const RECT room = WorkArea(owner != nullptr ? owner : window_);
  RECT ownerRect = room;
  POINT clientTop{0, (room.top + room.bottom - height) / 2};
  if (owner != nullptr) {
    ::GetWindowRect(owner, &ownerRect);
    clientTop = POINT{0, 0};
    ::ClientToScreen(owner, &clientTop);
  }
  const int left =
      std::clamp(static_cast<int>((ownerRect.left + ownerRect.right - width) / 2),
                 static_cast<int>(room.left), std::max<int>(room.left, room.right - width));
  const int top = std::clamp(static_cast<int>(clientTop.y), static_cast<int>(room.top),
                             std::max<int>(room.top, room.bottom - height));
  ::SetWindowPos(window_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  if (owner == nullptr) {
    // A window of its own: the program's icon on its title bar and taskbar button, where the
    // progress shows too, and the activation, which the program started from the desktop may
    // take for its first window.
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    for (const auto& [kind, side] : {std::pair{ICON_BIG, SM_CXICON}, {ICON_SMALL, SM_CXSMICON}}) {
      const int size = ::GetSystemMetrics(side);
      ::SendMessageW(window_, WM_SETICON, kind,
                     reinterpret_cast<LPARAM>(
                         ::LoadImageW(instance, L"MAINICON", IMAGE_ICON, size, size, LR_SHARED)));
    }
  }
  taskbar_ = std::make_unique<TaskbarProgress>(owner != nullptr ? owner : window_);
  ::ShowWindow(window_, SW_SHOW);
  if (owner == nullptr) ::SetForegroundWindow(window_);
  ::SetFocus(cancel_);
}

Win32ProgressDialog::~Win32ProgressDialog() {
  taskbar_.reset();
  if (::IsWindow(window_)) ::DestroyWindow(window_);
  ::DeleteObject(font_);
}

SIZE Win32ProgressDialog::Layout(double scale, int leastWidth) {
  scale_ = scale;
  const HFONT old = font_;
  font_ = CreateScaledFont(fontDescription_.name, fontDescription_.pixelHeight, scale);
  for (HWND child : {caption_, bar_, details_, timeLeft_, cancel_}) {
    ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }
  if (old != nullptr) ::DeleteObject(old);

  // Every row as high as the font's line; the client area as wide as the caption needs, up
  // to the width of the screen.
  const int margin = Scaled(kMargin, scale);
  const SIZE caption = TextExtent(window_, font_, Wide(WindowText(caption_)));
  const SIZE button = TextExtent(window_, font_, L"Cancel");
  const RECT room = WorkArea(window_);
  const int width = std::min(
      std::max({Scaled(kWidth, scale), static_cast<int>(caption.cx) + 2 * margin, leastWidth}),
      static_cast<int>(room.right - room.left) - 2 * margin);
  const int line = caption.cy;
  const int inner = width - 2 * margin;
  const int buttonWidth =
      std::max(Scaled(kButtonWidth, scale), static_cast<int>(button.cx) + margin);
  const int buttonHeight = std::max(Scaled(kButtonHeight, scale), line + Scaled(8, scale));
  int y = margin;
  const auto place = [&](HWND child, int x, int w, int h, int gapAfter) {
    ::SetWindowPos(child, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    ::InvalidateRect(child, nullptr, TRUE);
    y += h + gapAfter;
  };
  place(caption_, margin, inner, line, Scaled(6, scale));
  place(bar_, margin, inner, Scaled(kBarHeight, scale), Scaled(8, scale));
  place(details_, margin, inner, line, Scaled(4, scale));
  place(timeLeft_, margin, inner, line, Scaled(12, scale));
  place(cancel_, width - margin - buttonWidth, buttonWidth, buttonHeight, margin);
  return SIZE{width, y};
}

void Win32ProgressDialog::Update(std::int64_t done, std::int64_t total, std::int64_t restored,
                                 std::chrono::duration<double> elapsed) {
  ::SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(ProgressStep(done, total)), 0);
  ::SetWindowTextW(details_, Wide(ProgressDetails(done, total, elapsed, restored)));
  ::SetWindowTextW(timeLeft_, Wide(TimeLeftText(done, total, elapsed)));
  taskbar_->Update(done, total);
}

void Win32ProgressDialog::SetCaption(const Text& caption) {
  ::SetWindowTextW(caption_, Wide(caption));
  // Laid out again for the new caption, where the dialog is: wider for a longer name, never
  // narrower than it was, so that Cancel does not jump from file to file.
  RECT client{};
  ::GetClientRect(window_, &client);
  const SIZE size = Layout(scale_, client.right - client.left);
  RECT frame{0, 0, size.cx, size.cy};
  ::AdjustWindowRectEx(&frame, kStyle, FALSE, kExtendedStyle);
  ::SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
}

bool Win32ProgressDialog::IsOne(HWND window) {
  wchar_t className[64] = {};
  ::GetClassNameW(window, className, 64);
  return std::wstring(className) == kClassName;
}

LRESULT CALLBACK Win32ProgressDialog::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* dialog = reinterpret_cast<Win32ProgressDialog*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (dialog == nullptr || dialog->window_ == nullptr) {
    return ::DefWindowProcW(window, message, w, l);
  }
  return dialog->Handle(message, w, l);
}

LRESULT Win32ProgressDialog::Handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(w) != IDCANCEL) break;
      [[fallthrough]];
    case WM_CLOSE:
      // Shown until the work has stopped, only without its button: hidden now, it would
      // hand the activation to whatever the system picks (under Wine, the window manager),
      // and the owner, which refuses activation while the dialog shows, could not have it.
      ::EnableWindow(cancel_, FALSE);
      onCancel_();
      return 0;
    case WM_ACTIVATE:
      // The focus stays on Cancel whenever the dialog is activated again. Left to the
      // default, activation would put it on the dialog itself: when the desktop hands the
      // activation over late (under Wine, as the window manager answers), that lands between
      // a click's press and release on Cancel, which then never clicks.
      if (LOWORD(w) != WA_INACTIVE && ::IsWindowEnabled(cancel_)) {
        if (::GetFocus() != cancel_) ::SetFocus(cancel_);
        return 0;
      }
      break;
    case WM_SETFOCUS:
      if (::IsWindowEnabled(cancel_)) ::SetFocus(cancel_);
      return 0;
    case WM_CTLCOLORSTATIC:
      ::SetBkMode(reinterpret_cast<HDC>(w), TRANSPARENT);
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    case WM_DPICHANGED: {
      // Moved to a screen of another density: laid out again at its scale, where the system
      // suggests.
      const SIZE client = Layout(HIWORD(w) / 96.0);
      RECT frame{0, 0, client.cx, client.cy};
      ::AdjustWindowRectEx(&frame, kStyle, FALSE, kExtendedStyle);
      const auto* suggested = reinterpret_cast<const RECT*>(l);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, frame.right - frame.left,
                     frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
  }
  return ::DefWindowProcW(window_, message, w, l);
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
