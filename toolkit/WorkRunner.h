// Form::RunWithProgress, once for every toolkit: the work on a thread of its own, the form
// taking no input meanwhile, the progress dialog once the work outlasts a second, Cancel and
// a close of the form. Each toolkit supplies only its events and its dialog (WorkHost);
// QtWorkRunner and Win32WorkRunner are those.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "toolkit/Toolkit.h"
#include "toolkit/WorkState.h"

namespace toolkit {

// How long work may run before the progress dialog appears: a short command looks exactly as
// it would without one.
inline constexpr std::chrono::milliseconds kProgressDialogDelay{1000};
// How often the dialog's figures are refreshed.
inline constexpr std::chrono::milliseconds kProgressRefresh{100};

// A shown progress dialog; it closes when destroyed.
class ProgressDialog {
 public:
  virtual ~ProgressDialog() = default;
  // Shows `done` of `total`, and the `restored` bytes of a restore (-1: none), `elapsed`
  // after the work began.
  virtual void Update(std::int64_t done, std::int64_t total, std::int64_t restored,
                      std::chrono::duration<double> elapsed) = 0;
  // Says `caption` instead of what it said, growing to fit it as when it was shown.
  virtual void SetCaption(const Text& caption) = 0;
};

// What a toolkit does for a WorkRunner. Every call but Wake() comes on the window's thread.
class WorkHost {
 public:
  virtual ~WorkHost() = default;
  // The work starts: from now on the form takes no click, key or drop (they are dropped, not
  // kept for later), but it goes on painting, and a close of the form still reaches
  // WorkRunner::CloseRequested(). While the dialog shows, a click that would activate the
  // form leaves the dialog active (or hands it the activation back), so that Esc cancels.
  virtual void BeginWork() = 0;
  // The work has ended: the form takes input again, with the focus on the control that had
  // it, and is the active window if it or the dialog was. Called before the dialog goes.
  virtual void EndWork() = 0;
  // Handles the toolkit's events until Wake() is called or `atMost` has passed.
  virtual void ProcessEvents(std::chrono::milliseconds atMost) = 0;
  // Ends the ProcessEvents() that runs or the next one. Safe from any thread.
  virtual void Wake() = 0;
  // Shows the progress dialog, placed so that the form's title bar stays in sight, saying
  // `caption`. Cancel, Esc and the dialog's close box call `onCancel` (on the window's
  // thread); the dialog then takes no second cancel (it hides, or disables its button).
  virtual std::unique_ptr<ProgressDialog> ShowProgress(const Text& caption,
                                                       std::function<void()> onCancel) = 0;
  // Closes the form once the event being handled has returned to the event loop.
  virtual void CloseFormLater() = 0;
};

// For tests only; the program never sets it. When set, `hook` is called on the work's thread
// after each progress report of every work that WorkRunner::Run starts from then on, with
// what was reported and the work's progress (to read CancelRequested()); the work waits
// until it returns. A test holds the work there (until the dialog has shown, until the
// cancel has been asked for), so that a command lasts as long as the test needs by
// construction, not by a source too large for the machine to finish first. Set it while no
// work runs; an empty function removes it.
using WorkReportHook =
    std::function<void(std::int64_t done, std::int64_t total, const WorkProgress& work)>;
void SetWorkReportHookForTesting(WorkReportHook hook);

// The one policy of a progress run.
class WorkRunner {
 public:
  explicit WorkRunner(WorkHost& host) : host_(host) {}
  WorkRunner(const WorkRunner&) = delete;
  WorkRunner& operator=(const WorkRunner&) = delete;

  // As Form::RunWithProgress: runs `work` and returns once it has ended; rethrows what it
  // raised, or raises ECancelledByUser when the user cancelled, whatever the work raised.
  void Run(const Text& caption, std::function<void(WorkProgress&)> work);
  // Whether a piece of work is running.
  bool Running() const { return state_ != nullptr; }
  // The user closed the form while the work runs: cancel it, and close the form once it has
  // ended. Does nothing when no work runs.
  void CloseRequested();

 private:
  WorkHost& host_;
  WorkState* state_ = nullptr;  // the running work's, while there is one
  bool closeRequested_ = false;
};

}  // namespace toolkit
