#include "codec/pipelines/PooledThread.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "codec/platform/ProcessFork.h"
#include "codec/platform/ThreadSync.h"

namespace codec {

// One thread of the pool and the task it runs, if any.
struct PoolThread {
  ThreadCondition changed;  // a task was given, or the task ended
  std::function<void()> task;
  bool busy = false;
  std::thread handle;
};

namespace {

class ThreadPool;
ThreadPool& Pool();

class ThreadPool {
 public:
  ThreadPool() {
    // fork() copies the calling thread alone: the child must not hand tasks to the others.
    // The lock is held across the copy so that the child gets the lists whole.
    RunAroundFork([] { Pool().mutex_.lock(); }, [] { Pool().mutex_.unlock(); },
                  [] { Pool().ForgetThreadsAfterFork(); });
  }
  // Every owner has waited for its task by now, so every thread is idle and ends at once.
  ~ThreadPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    for (const auto& thread : threads_) thread->changed.notify_all();
    for (const auto& thread : threads_) thread->handle.join();
  }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  PoolThread& Start(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    if (!idle_.empty()) {
      PoolThread& thread = *idle_.back();
      idle_.pop_back();
      thread.task = std::move(task);
      thread.busy = true;
      thread.changed.notify_all();
      return thread;
    }
    // Room first, also for the threads other callers are starting meanwhile, so that nothing
    // can fail once the thread runs, and Wait() never allocates.
    const std::size_t room = threads_.size() + starting_ + 1;
    threads_.reserve(room);
    idle_.reserve(room);
    auto made = std::make_unique<PoolThread>();
    PoolThread& thread = *made;
    thread.task = std::move(task);
    thread.busy = true;
    // Started unlocked, since a start is slow (0.2 to 0.6 ms under Wine): threads started side
    // by side (PooledThreads) would otherwise start one at a time, and each new one would wait
    // for the lock before its task. Its task is set already.
    ++starting_;
    lock.unlock();
    try {
      StartWithoutSignals([&] { thread.handle = std::thread([this, &thread] { Serve(thread); }); });
    } catch (...) {
      lock.lock();
      --starting_;
      throw;
    }
    lock.lock();
    --starting_;
    threads_.push_back(std::move(made));
    return thread;
  }

  void Wait(PoolThread& thread) {
    std::unique_lock lock(mutex_);
    thread.changed.wait(lock, [&thread] { return !thread.busy; });
    idle_.push_back(&thread);
  }

 private:
  void Serve(PoolThread& thread) {
    std::unique_lock lock(mutex_);
    for (;;) {
      thread.changed.wait(lock, [this, &thread] { return stopping_ || thread.busy; });
      if (!thread.busy) return;
      std::function<void()> task = std::move(thread.task);
      thread.task = nullptr;
      lock.unlock();
      task();
      // What the task holds is destroyed before its owner hears that it ended, as when a
      // thread ends.
      task = nullptr;
      lock.lock();
      thread.busy = false;
      thread.changed.notify_all();
    }
  }

  // In the child of a fork(), which has none of the threads. Their records are thread, never
  // destroyed: a std::thread of a thread that is not there can be neither joined nor
  // destroyed, nor can a condition variable that it was waiting on. A global pointer keeps
  // them reachable, so that a leak checker does not report them.
  void ForgetThreadsAfterFork() {
    static auto* const gone = new std::vector<std::unique_ptr<PoolThread>>;
    for (auto& thread : threads_) gone->push_back(std::move(thread));
    threads_.clear();
    idle_.clear();
    starting_ = 0;
    mutex_.unlock();
  }

  ThreadLock mutex_;
  std::vector<std::unique_ptr<PoolThread>> threads_;  // every thread started, busy or idle
  std::vector<PoolThread*> idle_;
  std::size_t starting_ = 0;  // threads being started, not yet in threads_
  bool stopping_ = false;
};

ThreadPool& Pool() {
  static ThreadPool pool;
  return pool;
}

}  // namespace

PooledThread::PooledThread(std::function<void()> task) : thread_(Pool().Start(std::move(task))) {}

PooledThread::~PooledThread() {
  Pool().Wait(thread_);
}

namespace {

// How many threads each thread of a group starts before its task: thread i starts
// kStartedByEach i + 1 to kStartedByEach i + kStartedByEach. A group of up to 21 is started
// in two rounds, each starter starting at most four.
constexpr std::size_t kStartedByEach = 4;

// How many of the threads 0 to count - 1 are `index`, those it starts, those they start, and
// so on.
std::size_t Subtree(std::size_t index, std::size_t count) {
  std::size_t size = 0;
  for (std::size_t first = index, last = index; first < count;
       first = kStartedByEach * first + 1, last = kStartedByEach * last + kStartedByEach) {
    size += std::min(last, count - 1) - first + 1;
  }
  return size;
}

}  // namespace

PooledThreads::PooledThreads(std::size_t count, std::function<void()> task,
                             std::function<void()> stop)
    : task_(std::move(task)), stop_(std::move(stop)), unsettled_(count), threads_(count) {
  if (count == 0) return;
  // Nothing runs yet that would need stopping.
  threads_[0] = std::make_unique<PooledThread>([this] { Run(0); });
  std::lock_guard lock(mutex_);
  --unsettled_;
}

PooledThreads::~PooledThreads() {
  StopAndWait();
}

void PooledThreads::Run(std::size_t index) {
  for (std::size_t next = kStartedByEach * index + 1;
       next <= kStartedByEach * index + kStartedByEach && next < threads_.size(); ++next) {
    Start(next);
  }
  task_();
}

void PooledThreads::Start(std::size_t index) {
  std::unique_ptr<PooledThread> started;
  bool stopping = false;
  {
    std::lock_guard lock(mutex_);
    stopping = stopping_;
  }
  if (!stopping) {
    try {
      started = std::make_unique<PooledThread>([this, index] { Run(index); });
    } catch (...) {
      // Left out, with the threads it would start: the others do the work.
    }
  }
  {
    std::lock_guard lock(mutex_);
    unsettled_ -= started ? 1 : Subtree(index, threads_.size());
    threads_[index] = std::move(started);
  }
  settled_.notify_all();
}

void PooledThreads::StopAndWait() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_();
  {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [this] { return unsettled_ == 0; });
  }
  threads_.clear();
}

}  // namespace codec
