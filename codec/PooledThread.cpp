#include "codec/PooledThread.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "codec/ProcessFork.h"

namespace codec {

// One kept thread and the task it runs, if any.
struct KeptThread {
  std::condition_variable changed;  // a task was given, or the task ended
  std::function<void()> task;
  bool busy = false;
  std::thread thread;
};

namespace {

class ThreadKeeper;
ThreadKeeper& Keeper();

class ThreadKeeper {
 public:
  ThreadKeeper() {
    // fork() copies the calling thread alone: the child must not hand tasks to the others.
    // The lock is held across the copy so that the child gets the lists whole.
    RunAroundFork([] { Keeper().mutex_.lock(); }, [] { Keeper().mutex_.unlock(); },
                  [] { Keeper().ForgetThreadsAfterFork(); });
  }
  // Every owner has waited for its task by now, so every thread is idle and ends at once.
  ~ThreadKeeper() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    for (const auto& kept : kept_) kept->changed.notify_all();
    for (const auto& kept : kept_) kept->thread.join();
  }
  ThreadKeeper(const ThreadKeeper&) = delete;
  ThreadKeeper& operator=(const ThreadKeeper&) = delete;

  KeptThread& Start(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      KeptThread& kept = *idle_.back();
      idle_.pop_back();
      kept.task = std::move(task);
      kept.busy = true;
      kept.changed.notify_all();
      return kept;
    }
    // Room first, so that nothing can fail once the thread runs, and Wait() never allocates.
    kept_.reserve(kept_.size() + 1);
    idle_.reserve(kept_.size() + 1);
    auto made = std::make_unique<KeptThread>();
    KeptThread& kept = *made;
    kept.task = std::move(task);
    kept.busy = true;
    // The thread looks at its task only once it has the lock held here.
    kept.thread = std::thread([this, &kept] { Serve(kept); });
    kept_.push_back(std::move(made));
    return kept;
  }

  void Wait(KeptThread& kept) {
    std::unique_lock lock(mutex_);
    kept.changed.wait(lock, [&kept] { return !kept.busy; });
    idle_.push_back(&kept);
  }

 private:
  void Serve(KeptThread& kept) {
    std::unique_lock lock(mutex_);
    for (;;) {
      kept.changed.wait(lock, [this, &kept] { return stopping_ || kept.busy; });
      if (!kept.busy) return;
      std::function<void()> task = std::move(kept.task);
      kept.task = nullptr;
      lock.unlock();
      task();
      // What the task holds is destroyed before its owner hears that it ended, as when a
      // thread ends.
      task = nullptr;
      lock.lock();
      kept.busy = false;
      kept.changed.notify_all();
    }
  }

  // In the child of a fork(), which has none of the threads. Their records are kept, never
  // destroyed: a std::thread of a thread that is not there can be neither joined nor
  // destroyed, nor can a condition variable that it was waiting on. A global pointer keeps
  // them reachable, so that a leak checker does not report them.
  void ForgetThreadsAfterFork() {
    static auto* const gone = new std::vector<std::unique_ptr<KeptThread>>;
    for (auto& kept : kept_) gone->push_back(std::move(kept));
    kept_.clear();
    idle_.clear();
    mutex_.unlock();
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<KeptThread>> kept_;  // every thread started, busy or idle
  std::vector<KeptThread*> idle_;
  bool stopping_ = false;
};

ThreadKeeper& Keeper() {
  static ThreadKeeper keeper;
  return keeper;
}

}  // namespace

PooledThread::PooledThread(std::function<void()> task) : thread_(Keeper().Start(std::move(task))) {}

PooledThread::~PooledThread() {
  Keeper().Wait(thread_);
}

}  // namespace codec
