// The lock and the condition that the codec's threads hand work to one another with: the
// workers of the parallel compressor, the writer thread, the pooled threads, the batch's
// files. std::mutex and std::condition_variable where they wait in the process. On Windows,
// mingw-w64's are winpthreads', which wait on kernel objects: under Wine every such wait and
// wake is a round trip to its one server process, and with a worker per core those round trips
// took as long as the work. There these are the system's slim lock and condition variable,
// which wait in the process (on Windows as under Wine).
#pragma once

#include <mutex>

#ifndef _WIN32
#include <condition_variable>
#endif

namespace codec {

#ifdef _WIN32

// A lock for std::lock_guard and std::unique_lock, as std::mutex is one. Not recursive.
class ThreadLock {
 public:
  ThreadLock() = default;
  ThreadLock(const ThreadLock&) = delete;
  ThreadLock& operator=(const ThreadLock&) = delete;
  void lock();
  void unlock();
  bool try_lock();

 private:
  friend class ThreadCondition;
  void* state_ = nullptr;  // an SRWLOCK, which is one pointer, SRWLOCK_INIT zero
};

// What std::condition_variable offers the codec, over a ThreadLock held by `lock`: a wait that
// may wake without a notice (hence the forms with a predicate, used everywhere), and wakes.
class ThreadCondition {
 public:
  ThreadCondition() = default;
  ThreadCondition(const ThreadCondition&) = delete;
  ThreadCondition& operator=(const ThreadCondition&) = delete;
  void wait(std::unique_lock<ThreadLock>& lock);
  template <typename Predicate>
  void wait(std::unique_lock<ThreadLock>& lock, Predicate ready) {
    while (!ready()) wait(lock);
  }
  void notify_one();
  void notify_all();

 private:
  void* state_ = nullptr;  // a CONDITION_VARIABLE, which is one pointer, initially zero
};

#else

using ThreadLock = std::mutex;
using ThreadCondition = std::condition_variable;

#endif

}  // namespace codec
