// The thread that a piece of work run by Form::RunWithProgress runs on.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

#include "toolkit/WorkState.h"

namespace toolkit {

// Runs `work` on a thread of its own, keeping whatever it raises for Failure(); `onEnd` runs
// on that thread once the work has ended (to wake the window's loop). Going out of scope
// before Join() asks the work to stop and waits for it, so no thread outlives the state and
// the window it reports to, whatever path leaves the scope.
class WorkerThread {
 public:
  WorkerThread(WorkState& state, std::function<void(WorkProgress&)> work,
               std::function<void()> onEnd);
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // True once the work has ended (onEnd may still be running).
  bool Ended() const { return ended_.load(); }
  // Waits for the thread to end.
  void Join();
  // What the work raised; null when it ended normally. Read after Join().
  std::exception_ptr Failure() const { return failure_; }

 private:
  WorkState& state_;
  std::exception_ptr failure_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace toolkit
