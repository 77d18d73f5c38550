#include "toolkit/win32/Win32Form.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>

#include "toolkit/FormLayout.h"
#include "toolkit/win32/Win32Application.h"
#include "toolkit/win32/Win32Text.h"

namespace toolkit::win32 {
namespace {

// Resource names follow the pictures' names: "picker" is the bitmap PICKER (and PICKER2X).
std::wstring ResourceName(const std::string& picture) {
  std::wstring name;
  for (char c : picture.substr(0, picture.find('.'))) {
    name += static_cast<wchar_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return name;
}

// Registers the window class the form is made from, named after the description; returns the
// name.
std::wstring RegisterWindowClass(const FormDescription& description, HINSTANCE instance,
                                 WNDPROC procedure) {
  const std::wstring className =
      L"T" + std::wstring(description.name.begin(), description.name.end());
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  // The icon holds every size from 16 to 256: each place gets the size drawn for it.
  windowClass.hIcon = static_cast<HICON>(::LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                      ::GetSystemMetrics(SM_CXICON),
                                                      ::GetSystemMetrics(SM_CYICON), 0));
  windowClass.hIconSm = static_cast<HICON>(::LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                        ::GetSystemMetrics(SM_CXSMICON),
                                                        ::GetSystemMetrics(SM_CYSMICON), 0));
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = className.c_str();
  ::RegisterClassExW(&windowClass);
  return className;
}

// A fixed single border: no sizing frame, system menu and minimize box only.
DWORD WindowStyle(const FormDescription& description) {
  return (description.fixedSingleBorder ? WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX
                                        : WS_OVERLAPPEDWINDOW) |
         WS_CLIPCHILDREN;
}

// The outer size of a window of `style` whose client area is the description's at `scale`.
SIZE OuterSize(const FormDescription& description, DWORD style, double scale) {
  RECT frame{0, 0, Scaled(description.clientWidth, scale), Scaled(description.clientHeight, scale)};
  ::AdjustWindowRectEx(&frame, style, FALSE, 0);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

}  // namespace

Win32Form::Win32Form(Win32Application& application, const FormDescription& description)
    : application_(application), description_(description), handlers_(description) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  const std::wstring className = RegisterWindowClass(description, instance, Procedure);
  const double scale = ScreenScale();
  const DWORD style = WindowStyle(description);
  const SIZE size = OuterSize(description, style, scale);
  // Centred in the work area by its frame; otherwise where the system places new windows.
  int left = CW_USEDEFAULT;
  int top = CW_USEDEFAULT;
  if (description.centerOnScreen) {
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    left = work.left + (work.right - work.left - size.cx) / 2;
    top = work.top + (work.bottom - work.top - size.cy) / 2;
  }
  window_ = ::CreateWindowExW(0, className.c_str(), Wide(description.caption), style, left, top,
                              size.cx, size.cy, nullptr, nullptr, instance, this);
  tooltip_ = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0,
                               window_, nullptr, instance, nullptr);
  int id = 100;
  for (const auto& control : description.controls) Build(control, id++);
  Layout(scale);

  if (!description.dropTarget.empty()) ::DragAcceptFiles(window_, TRUE);

  runner_ = std::make_unique<Win32WorkRunner>(
      window_, application.Title(), DialogFont{description.fontName, description.fontPixelHeight},
      [this] { return scale_; });

  for (const auto& control : description.controls) {
    if (control.kind == ControlKind::kEdit && !control.browseButton.empty()) {
      ClickOnBrowseKeys(windows_.at(control.name), windows_.at(control.browseButton));
    }
  }

  // The tab order is the order of the controls among their siblings.
  for (const auto* control : InTabOrder(description)) {
    ::SetWindowPos(windows_.at(control->name), HWND_BOTTOM, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

Win32Form::~Win32Form() {
  if (::IsWindow(window_)) ::DestroyWindow(window_);
  ::DeleteObject(font_);
  for (HICON glyph : glyphs_) ::DestroyIcon(glyph);
}

void Win32Form::Build(const ControlDescription& control, int id) {
  if (control.kind == ControlKind::kFileOpenDialog) {
    dialogs_[control.name] = std::make_unique<Win32FileOpenDialog>(window_, control);
    return;
  }
  const wchar_t* windowClass = L"STATIC";
  DWORD style = WS_CHILD | WS_VISIBLE;
  DWORD extended = 0;
  switch (control.kind) {
    case ControlKind::kLabel:
      style |= SS_LEFT | SS_NOPREFIX;
      break;
    case ControlKind::kEdit:
      windowClass = L"EDIT";
      style |= ES_AUTOHSCROLL;
      extended = WS_EX_CLIENTEDGE;
      break;
    case ControlKind::kFlatToolButton:
      windowClass = L"BUTTON";
      style |= BS_PUSHBUTTON | BS_ICON | BS_FLAT;
      break;
    case ControlKind::kComboBox:
      windowClass = L"COMBOBOX";
      style |= CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL;
      break;
    case ControlKind::kPushButton:
      windowClass = L"BUTTON";
      style |= BS_PUSHBUTTON;  // never BS_DEFPUSHBUTTON: Enter starts no command
      break;
    case ControlKind::kFileOpenDialog:
      return;
  }
  if (control.tabOrder >= 0) style |= WS_TABSTOP;
  // A picture's button is named by its tooltip, for screen readers; it draws no text.
  const Text& text = control.kind == ControlKind::kFlatToolButton ? control.hint : control.text;
  // Placed, sized and given its font by Layout().
  const HWND window = ::CreateWindowExW(extended, windowClass, Wide(text), style, 0, 0, 0, 0,
                                        window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                        ::GetModuleHandleW(nullptr), nullptr);
  if (control.kind == ControlKind::kComboBox) {
    for (const auto& item : control.items) {
      ::SendMessageW(window, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item)));
    }
    ::SendMessageW(window, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    ::SetWindowTextW(window, Wide(control.text));
  }
  if (control.kind == ControlKind::kFlatToolButton) {
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(window);
    tool.lpszText = const_cast<wchar_t*>(Wide(control.hint));
    ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    NeverFocused(window);
  }
  windows_[control.name] = window;
  controls_[control.name] = std::make_unique<Win32Control>(window);
  if (!control.onClick.empty()) clickHandlers_[id] = control.onClick;
}

void Win32Form::Layout(double scale) {
  scale_ = scale;
  const HFONT old = font_;
  font_ = CreateScaledFont(description_.fontName, description_.fontPixelHeight, scale);
  for (const auto& control : description_.controls) {
    const auto found = windows_.find(control.name);
    if (found == windows_.end()) continue;
    const HWND window = found->second;
    ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    int width = Scaled(control.width, scale);
    int height = Scaled(control.height, scale);
    // Labels size themselves to their text, so a substitute font never cuts a caption.
    if (control.kind == ControlKind::kLabel) {
      const HDC context = ::GetDC(window_);
      const HGDIOBJ previous = ::SelectObject(context, font_);
      SIZE extent{};
      ::GetTextExtentPoint32W(context, Wide(control.text), static_cast<int>(control.text.size()),
                              &extent);
      ::SelectObject(context, previous);
      ::ReleaseDC(window_, context);
      width = std::max(width, static_cast<int>(extent.cx));
    }
    if (control.kind == ControlKind::kComboBox) height += Scaled(100, scale);  // the list's room
    ::SetWindowPos(window, nullptr, Scaled(control.left, scale), Scaled(control.top, scale), width,
                   height, SWP_NOZORDER | SWP_NOACTIVATE);
    if (control.kind == ControlKind::kFlatToolButton) SetGlyph(window, control, scale);
    ::InvalidateRect(window, nullptr, TRUE);
  }
  if (old != nullptr) ::DeleteObject(old);
}

void Win32Form::SetGlyph(HWND button, const ControlDescription& control, double scale) {
  // The strip holds the normal glyph, then the disabled one; the button shows the first. The
  // strip drawn at twice the size serves screens from 150 % up.
  std::wstring name = ResourceName(control.picture);
  if (scale >= 1.5) name += L"2X";
  const HBITMAP strip = static_cast<HBITMAP>(::LoadImageW(::GetModuleHandleW(nullptr), name.c_str(),
                                                          IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (strip == nullptr) return;
  BITMAP info{};
  ::GetObjectW(strip, sizeof info, &info);
  const HICON glyph = FirstGlyph(strip, info.bmWidth / std::max(control.glyphCount, 1));
  ::DeleteObject(strip);
  if (glyph == nullptr) return;
  glyphs_.push_back(glyph);
  // A later layout (a change of screen density) replaces the glyph: the one it held goes.
  const auto previous = reinterpret_cast<HICON>(
      ::SendMessageW(button, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(glyph)));
  if (previous != nullptr) {
    glyphs_.erase(std::remove(glyphs_.begin(), glyphs_.end(), previous), glyphs_.end());
    ::DestroyIcon(previous);
  }
}

void Win32Form::Show() {
  handlers_.RequireAllBound();
  ::ShowWindow(window_, SW_SHOW);
  ::UpdateWindow(window_);
  const auto active = windows_.find(description_.activeControl);
  if (active != windows_.end()) ::SetFocus(active->second);
}

void Win32Form::RunWithProgress(const Text& caption,
                                const std::function<void(WorkProgress&)>& work) {
  runner_->Run(caption, work);
}

LRESULT CALLBACK Win32Form::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* form = reinterpret_cast<Win32Form*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr || form->window_ == nullptr) return ::DefWindowProcW(window, message, w, l);
  return form->Handle(message, w, l);
}

LRESULT Win32Form::Handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND:
      // No command starts while one runs: a click that reaches a button by a message rather
      // than the mouse (whose clicks the runner drops) is dropped too.
      if (HIWORD(w) == BN_CLICKED && !runner_->Running()) {
        const auto handler = clickHandlers_.find(LOWORD(w));
        if (handler != clickHandlers_.end()) {
          handlers_.Fire(application_, handler->second);
          return 0;
        }
      }
      break;
    case WM_SETCURSOR:
      if (application_.Waiting()) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_CTLCOLORSTATIC:
      ::SetBkMode(reinterpret_cast<HDC>(w), TRANSPARENT);
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    case WM_DPICHANGED: {
      // Moved to a monitor of another density: the same description laid out again at the
      // new scale, in the place the system suggests.
      Layout(HIWORD(w) / 96.0);
      const auto* suggested = reinterpret_cast<const RECT*>(l);
      const SIZE size =
          OuterSize(description_, static_cast<DWORD>(::GetWindowLongW(window_, GWL_STYLE)), scale_);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, size.cx, size.cy,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DROPFILES: {
      // Every file of the drop, by its full name, in the drag's order; the shell offers only
      // files here. A drop during a command is dropped, like a click.
      const auto drop = reinterpret_cast<HDROP>(w);
      std::vector<Text> names;
      if (!runner_->Running()) {
        const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
          const UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
          if (length == 0) continue;
          std::wstring name(length + 1, L'\0');
          name.resize(::DragQueryFileW(drop, i, name.data(), length + 1));
          names.push_back(FromWide(name));
        }
      }
      ::DragFinish(drop);
      if (!names.empty() && dropHandler_) application_.Dispatch([&] { dropHandler_(names); });
      return 0;
    }
    case WM_CLOSE:
      // Closing during a command cancels it; the window closes once the command has ended
      // and cleaned up, so nothing is left half-written.
      if (runner_->Running()) {
        runner_->CloseRequested();
        return 0;
      }
      break;
    case WM_MOUSEACTIVATE:
      // A click on the window while the progress dialog shows leaves the dialog active, as a
      // disabled owner would: Esc still cancels. The click itself goes nowhere (the
      // runner drops it); a click on the close box still closes. Under Wine the window
      // manager's activation asks the same question and is handed to the dialog.
      if (runner_->DialogShown()) return MA_NOACTIVATE;
      break;
    case WM_ACTIVATE:
      // As a dialog box does: the focused control is remembered when another window is
      // activated, and has the focus again when this one is (left to the default, the focus
      // would go to the window itself, where no key does anything).
      if (LOWORD(w) == WA_INACTIVE) {
        const HWND focus = ::GetFocus();
        if (focus != nullptr && ::IsChild(window_, focus)) focus_ = focus;
      } else if (HIWORD(w) == 0 && focus_ != nullptr && ::IsWindow(focus_)) {
        ::SetFocus(focus_);
        return 0;
      }
      break;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(window_, message, w, l);
}

}  // namespace toolkit::win32
