#include "toolkit/win32/Win32WorkRunner.h"

namespace toolkit::win32 {
namespace {

// Whether `message` is a click, a key or a turn of the wheel meant for `form` or one of its
// controls.
bool IsInputFor(HWND form, const MSG& message) {
  if (form == nullptr) return false;
  const bool mouse = message.message >= WM_MOUSEFIRST && message.message <= WM_MOUSELAST;
  const bool key = message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST;
  return (mouse || key) && ::GetAncestor(message.hwnd, GA_ROOT) == form;
}

}  // namespace

Win32WorkRunner::Win32WorkRunner(HWND owner, Text title, DialogFont font,
                                 std::function<double()> scale)
    : owner_(owner),
      thread_(::GetCurrentThreadId()),
      title_(std::move(title)),
      font_(std::move(font)),
      scale_(std::move(scale)) {}

void Win32WorkRunner::BeginWork() {
  // The form is not disabled, as a modal dialog's owner would be: the desktop's close of a
  // disabled window is dropped (Wine drops it before the program sees it), and a close must
  // cancel the work. ProcessEvents() drops the form's clicks and keys instead, and the form
  // leaves the activation to the dialog (DialogShown()).
  const HWND focus = ::GetFocus();
  focus_ = owner_ != nullptr && focus != nullptr && ::IsChild(owner_, focus) ? focus : nullptr;
}

void Win32WorkRunner::EndWork() {
  dialog_ = nullptr;
  // While the dialog is still there, so that the form is the active window when it goes;
  // once the active window has gone, the system would activate whatever it picks.
  const HWND active = ::GetActiveWindow();
  if (owner_ != nullptr &&
      (active == owner_ || (active != nullptr && ::GetWindow(active, GW_OWNER) == owner_))) {
    // Putting the focus back on a control activates its window at once.
    ::SetFocus(focus_ != nullptr && ::IsWindow(focus_) ? focus_ : owner_);
  }
  if (quitPosted_) ::PostQuitMessage(0);
  quitPosted_ = false;
}

void Win32WorkRunner::ProcessEvents(std::chrono::milliseconds atMost) {
  // MWMO_INPUTAVAILABLE: a message already in the queue ends the wait too.
  ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(atMost.count()), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  MSG message{};
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // The end of the program waits until the work has cleaned up.
    if (message.message == WM_QUIT) {
      quitPosted_ = true;
      continue;
    }
    // The form takes no input while the work runs: its clicks and keys are dropped here, not
    // kept for later. The rest (painting, the desktop's close, the dialog's input) goes on.
    if (IsInputFor(owner_, message)) continue;
    // Esc and Enter in the progress dialog, as in any dialog box.
    const HWND root = ::GetAncestor(message.hwnd, GA_ROOT);
    if (root != nullptr && Win32ProgressDialog::IsOne(root) && ::IsDialogMessageW(root, &message)) {
      continue;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void Win32WorkRunner::Wake() {
  // Work of no window's wakes the thread itself: it may end before its dialog exists. A
  // form's goes to the form, which a modal loop (the window being moved) still dispatches to.
  if (owner_ != nullptr) {
    ::PostMessageW(owner_, WM_NULL, 0, 0);
  } else {
    ::PostThreadMessageW(thread_, WM_NULL, 0, 0);
  }
}

std::unique_ptr<ProgressDialog> Win32WorkRunner::ShowProgress(const Text& caption,
                                                              std::function<void()> onCancel) {
  auto dialog = std::make_unique<Win32ProgressDialog>(owner_, title_, caption, font_, scale_(),
                                                      std::move(onCancel));
  dialog_ = dialog->Window();
  return dialog;
}

void Win32WorkRunner::CloseFormLater() {
  if (owner_ != nullptr) ::PostMessageW(owner_, WM_CLOSE, 0, 0);
}

}  // namespace toolkit::win32
