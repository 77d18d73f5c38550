// Form::RunWithProgress on Windows: the events and the dialog that toolkit::WorkRunner asks
// for.
#pragma once

#include <windows.h>

#include <functional>

#include "toolkit/Toolkit.h"
#include "toolkit/WorkRunner.h"
#include "toolkit/win32/Win32ProgressDialog.h"

namespace toolkit::win32 {

class Win32WorkRunner final : private WorkHost {
 public:
  // `owner` is the form's window: it takes no click or key while the work runs, and the
  // dialog belongs to it. Null for work of no window's: the dialog is then a window of its
  // own, centred on the screen. `title` is the dialog's title, `font` its texts' face; `scale`
  // gives the owner's (or the screen's) pixels per inch over 96 when the dialog shows.
  Win32WorkRunner(HWND owner, Text title, DialogFont font, std::function<double()> scale);

  // As Form::RunWithProgress.
  void Run(const Text& caption, std::function<void(WorkProgress&)> work) {
    runner_.Run(caption, std::move(work));
  }
  // As WorkRunner.
  bool Running() const { return runner_.Running(); }
  void CloseRequested() { runner_.CloseRequested(); }
  // Whether the progress dialog shows: the form is then not to be activated by a click, so
  // that the dialog keeps the keyboard (Esc cancels).
  bool DialogShown() const { return dialog_ != nullptr; }

 private:
  void BeginWork() override;
  void EndWork() override;
  void ProcessEvents(std::chrono::milliseconds atMost) override;
  void Wake() override;
  std::unique_ptr<ProgressDialog> ShowProgress(const Text& caption,
                                               std::function<void()> onCancel) override;
  void CloseFormLater() override;

  HWND owner_;
  DWORD thread_;  // the window's thread, which Wake() wakes
  Text title_;
  DialogFont font_;
  std::function<double()> scale_;
  WorkRunner runner_{*this};
  HWND focus_ = nullptr;     // the form's focused control when the work began
  HWND dialog_ = nullptr;    // the progress dialog, while it shows
  bool quitPosted_ = false;  // a WM_QUIT came while the work ran
};

}  // namespace toolkit::win32
