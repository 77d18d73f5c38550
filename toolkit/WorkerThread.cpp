#include "toolkit/WorkerThread.h"

namespace toolkit {

WorkerThread::WorkerThread(WorkState& state, std::function<void(WorkProgress&)> work,
                           std::function<void()> onEnd)
    : state_(state), thread_([this, work = std::move(work), onEnd = std::move(onEnd)] {
        try {
          work(state_);
        } catch (...) {
          failure_ = std::current_exception();
        }
        ended_ = true;
        onEnd();
      }) {}

WorkerThread::~WorkerThread() {
  if (!thread_.joinable()) return;
  state_.RequestCancel();
  thread_.join();
}

void WorkerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace toolkit
