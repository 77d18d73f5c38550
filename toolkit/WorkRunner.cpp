#include "toolkit/WorkRunner.h"

#include <exception>
#include <utility>

#include "toolkit/WorkerThread.h"

namespace toolkit {
namespace {

WorkReportHook& ReportHook() {
  static WorkReportHook hook;
  return hook;
}

// The work's progress as the work sees it while a test's hook is set: each report also goes
// to the hook.
class HookedProgress final : public WorkProgress {
 public:
  HookedProgress(WorkProgress& work, const WorkReportHook& hook) : work_(work), hook_(hook) {}
  void Report(std::int64_t done, std::int64_t total) override {
    work_.Report(done, total);
    hook_(done, total, work_);
  }
  void ReportRestored(std::int64_t bytes) override { work_.ReportRestored(bytes); }
  void SetCaption(const Text& caption) override { work_.SetCaption(caption); }
  bool CancelRequested() const override { return work_.CancelRequested(); }

 private:
  WorkProgress& work_;
  const WorkReportHook& hook_;
};

}  // namespace

void SetWorkReportHookForTesting(WorkReportHook hook) {
  ReportHook() = std::move(hook);
}

void WorkRunner::CloseRequested() {
  if (state_ == nullptr) return;
  closeRequested_ = true;
  state_->RequestCancel();
}

void WorkRunner::Run(const Text& caption, std::function<void(WorkProgress&)> work) {
  if (ReportHook()) {
    work = [work = std::move(work), hook = ReportHook()](WorkProgress& progress) {
      HookedProgress hooked(progress, hook);
      work(hooked);
    };
  }
  WorkState state;
  closeRequested_ = false;
  std::unique_ptr<ProgressDialog> dialog;
  std::exception_ptr failure;
  {
    // For exactly as long as the work runs: the state a close of the form cancels, and the
    // form taking no input. The form takes input again before the dialog goes, so that it is
    // the window the system activates when the dialog closes.
    struct Running {
      WorkRunner& runner;
      Running(WorkRunner& r, WorkState& state) : runner(r) {
        runner.state_ = &state;
        runner.host_.BeginWork();
      }
      ~Running() {
        runner.state_ = nullptr;
        runner.host_.EndWork();
      }
    } running(*this, state);

    // The work's thread owns nothing of the window's: it reports through the atomics of
    // `state`, and its end wakes the window's thread.
    WorkerThread worker(state, std::move(work), [this] { host_.Wake(); });
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [started] { return std::chrono::steady_clock::now() - started; };
    Text shownCaption = caption;
    unsigned captionSeen = 0;
    while (!worker.Ended()) {
      host_.ProcessEvents(kProgressRefresh);
      const bool captionChanged = state.CaptionChanged(captionSeen, shownCaption);
      if (dialog == nullptr && !worker.Ended() && elapsed() >= kProgressDialogDelay) {
        dialog = host_.ShowProgress(shownCaption, [&state] { state.RequestCancel(); });
      } else if (dialog != nullptr && captionChanged && !state.CancelRequested()) {
        dialog->SetCaption(shownCaption);
      }
      // A cancelled dialog's figures stop where the user left them.
      if (dialog != nullptr && !state.CancelRequested()) {
        dialog->Update(state.Done(), state.Total(), state.Restored(), elapsed());
      }
    }
    worker.Join();
    failure = worker.Failure();
    // A finished work ends with a full bar, shown for the moment the dialog takes to close.
    if (dialog != nullptr && failure == nullptr && !state.CancelRequested()) {
      dialog->Update(state.Total(), state.Total(), state.Restored(), elapsed());
    }
  }
  dialog.reset();
  if (closeRequested_) host_.CloseFormLater();
  // The user knows of a cancel, so it wins over whatever the stopped work raised.
  if (state.CancelRequested()) throw ECancelledByUser();
  if (failure != nullptr) std::rethrow_exception(failure);
}

}  // namespace toolkit
