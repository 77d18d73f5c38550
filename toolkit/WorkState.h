// The state that a piece of work and the window's thread share while Form::RunWithProgress
// runs it, and the figures the progress dialog shows: the same on every toolkit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "toolkit/FormDescription.h"
#include "toolkit/Toolkit.h"

namespace toolkit {

class WorkState final : public WorkProgress {
 public:
  void Report(std::int64_t done, std::int64_t total) override {
    total_.store(total, std::memory_order_relaxed);
    done_.store(done, std::memory_order_relaxed);
  }
  void ReportRestored(std::int64_t bytes) override {
    restored_.store(bytes, std::memory_order_relaxed);
  }
  void SetCaption(const Text& caption) override {
    const std::lock_guard<std::mutex> hold(captionLock_);
    caption_ = caption;
    ++captionVersion_;
  }
  bool CancelRequested() const override { return cancel_.load(std::memory_order_relaxed); }

  void RequestCancel() { cancel_.store(true, std::memory_order_relaxed); }
  std::int64_t Done() const { return done_.load(std::memory_order_relaxed); }
  std::int64_t Total() const { return total_.load(std::memory_order_relaxed); }
  // The restored bytes reported, or -1 while none has been (a compress).
  std::int64_t Restored() const { return restored_.load(std::memory_order_relaxed); }
  // Copies the caption into `caption` and returns true when it changed since `seen`, which
  // is then brought up to date: the window's thread asks at each refresh.
  bool CaptionChanged(unsigned& seen, Text& caption) const {
    const std::lock_guard<std::mutex> hold(captionLock_);
    if (seen == captionVersion_) return false;
    seen = captionVersion_;
    caption = caption_;
    return true;
  }

 private:
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::int64_t> total_{0};
  std::atomic<std::int64_t> restored_{-1};
  std::atomic<bool> cancel_{false};
  mutable std::mutex captionLock_;
  Text caption_;
  unsigned captionVersion_ = 0;  // 0: the caption the work started with
};

// The bar's position, 0 to kProgressSteps, for `done` of `total`.
inline constexpr int kProgressSteps = 1000;
int ProgressStep(std::int64_t done, std::int64_t total);

// "12.3 MB of 45.6 MB, 80.1 MB/s": the units done and the average speed since the start,
// `elapsed` after it. With `restored` (0 or more: a restore's bytes written), those and their
// speed first: "6.2 GB restored, 1.0 GB/s (5.0 MB of 6.6 MB read)".
Text ProgressDetails(std::int64_t done, std::int64_t total, std::chrono::duration<double> elapsed,
                     std::int64_t restored = -1);

// "About 40 s left", "About 3 min left", or empty while the figure is not steady yet (the
// first few seconds, or nothing done).
Text TimeLeftText(std::int64_t done, std::int64_t total, std::chrono::duration<double> elapsed);

}  // namespace toolkit
