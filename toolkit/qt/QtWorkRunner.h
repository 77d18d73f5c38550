// Form::RunWithProgress on Qt: the work on a thread, the event loop going on, the progress
// dialog once the work outlasts a second.
#pragma once

#include <QWidget>
#include <functional>

#include "toolkit/Toolkit.h"
#include "toolkit/WorkState.h"

namespace toolkit::qt {

class QtWorkRunner {
 public:
  // `owner` is the form's window: it takes no input while the work runs, and the dialog is
  // modal to it. `title` is the dialog's title.
  QtWorkRunner(QWidget& owner, Text title);

  // As Form::RunWithProgress.
  void Run(const Text& caption, const std::function<void(WorkProgress&)>& work);

  // Whether a piece of work is running.
  bool Running() const { return state_ != nullptr; }
  // The user closed the owner while the work runs: cancel it, and close the owner when it
  // has ended.
  void CloseRequested();

 private:
  QWidget& owner_;
  Text title_;
  WorkState* state_ = nullptr;  // the running work's, while there is one
  bool closeRequested_ = false;
};

}  // namespace toolkit::qt
