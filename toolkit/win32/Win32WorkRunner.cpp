#include "toolkit/win32/Win32WorkRunner.h"

namespace toolkit::win32 {

Win32WorkRunner::Win32WorkRunner(HWND owner, Text title, DialogFont font,
                                 std::function<double()> scale)
    : owner_(owner), title_(std::move(title)), font_(std::move(font)), scale_(std::move(scale)) {}

void Win32WorkRunner::BeginWork() {
  // A disabled window still paints and answers the desktop, but takes no click or key (they
  // are dropped, not kept for later), and its controls keep their look. It also loses the
  // focus, which EndWork() gives back.
  const HWND focus = ::GetFocus();
  focus_ = focus != nullptr && ::IsChild(owner_, focus) ? focus : nullptr;
  ::EnableWindow(owner_, FALSE);
}

void Win32WorkRunner::EndWork() {
  // Enabled while the dialog is still there, so that the form is the window activated when
  // the dialog goes; a disabled owner would let the system activate another program's window.
  ::EnableWindow(owner_, TRUE);
  const HWND active = ::GetActiveWindow();
  if (active == owner_ || (active != nullptr && ::GetWindow(active, GW_OWNER) == owner_)) {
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
  ::PostMessageW(owner_, WM_NULL, 0, 0);
}

std::unique_ptr<ProgressDialog> Win32WorkRunner::ShowProgress(const Text& caption,
                                                              std::function<void()> onCancel) {
  return std::make_unique<Win32ProgressDialog>(owner_, title_, caption, font_, scale_(),
                                               std::move(onCancel));
}

void Win32WorkRunner::CloseFormLater() {
  ::PostMessageW(owner_, WM_CLOSE, 0, 0);
}

}  // namespace toolkit::win32
