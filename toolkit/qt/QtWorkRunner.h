// Form::RunWithProgress on Qt: the events and the dialog that toolkit::WorkRunner asks for.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "toolkit/Toolkit.h"
#include "toolkit/WorkRunner.h"

class QEventLoop;

namespace toolkit::qt {

class QtWorkRunner final : private WorkHost {
 public:
  // `owner` is the form's window: it is disabled while the work runs, and the dialog belongs
  // to it. Null for work of no window's: the dialog is then a window of its own, centred on
  // the screen. `title` is the dialog's title.
  QtWorkRunner(QWidget* owner, Text title);

  // As Form::RunWithProgress.
  void Run(const Text& caption, std::function<void(WorkProgress&)> work) {
    runner_.Run(caption, std::move(work));
  }
  // As WorkRunner.
  bool Running() const { return runner_.Running(); }
  void CloseRequested() { runner_.CloseRequested(); }

 private:
  void BeginWork() override;
  void EndWork() override;
  void ProcessEvents(std::chrono::milliseconds atMost) override;
  void Wake() override;
  std::unique_ptr<ProgressDialog> ShowProgress(const Text& caption,
                                               std::function<void()> onCancel) override;
  void CloseFormLater() override;

  QPointer<QWidget> owner_;
  const bool formless_;
  Text title_;
  WorkRunner runner_{*this};
  QObject waker_;                 // receives Wake()'s call on the window's thread
  QEventLoop* events_ = nullptr;  // ProcessEvents()' loop, while it runs
  QPointer<QWidget> focus_;       // the form's focused control when the work began
  QPointer<QWidget> dialog_;      // the shown dialog, while there is one
  bool refusesFocus_ = false;     // the form's window asks not to be focused (dialog shown)
};

}  // namespace toolkit::qt
