// A pool of threads kept between tasks (ThreadPool, of PoolThreads, in PooledThread.cpp): a
// task runs on a thread of its own, as with std::thread, but the thread is one an earlier task
// ended on wherever one is idle, and it waits for the next task afterwards instead of ending.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace codec {

struct PoolThread;  // PooledThread.cpp

// Runs one task on a thread of its own for the life of this object. The threads are kept by
// the process, idle between tasks, and all end when the process exits (its static objects
// are destroyed); no task may still run then. The child of a fork() has none of them and
// starts its own. Starting a thread takes system calls and fresh
// pages for its stack (under AddressSanitizer, a dozen calls and its shadow besides): as much
// as compressing a small file, which the next command would pay again.
class PooledThread {
 public:
  // Starts `task` on an idle kept thread, or on a new one when none is idle. Raises
  // std::system_error when a new thread is needed and cannot be started, std::bad_alloc when
  // memory runs out. `task` must not raise: as with std::thread, an exception that leaves it
  // ends the program.
  explicit PooledThread(std::function<void()> task);
  // Waits until the task has returned and everything it held is destroyed, as joining a
  // thread does; the thread is idle again afterwards.
  ~PooledThread();
  PooledThread(const PooledThread&) = delete;
  PooledThread& operator=(const PooledThread&) = delete;

 private:
  PoolThread& thread_;
};

// `count` tasks of one kind, each on a pooled thread of its own, for the life of this object:
// a group of workers. `stop` is the owner's way to make the tasks return (it sets what they
// wait on and wakes them). On destruction, `stop` is called and every thread waited for; so
// too when a thread cannot be started, before what starting raised (as PooledThread) is
// raised again, since the workers already started would otherwise wait forever.
class PooledThreads {
 public:
  PooledThreads(std::size_t count, const std::function<void()>& task, std::function<void()> stop);
  ~PooledThreads();
  PooledThreads(const PooledThreads&) = delete;
  PooledThreads& operator=(const PooledThreads&) = delete;

 private:
  void StopAndWait();

  std::function<void()> stop_;
  std::vector<std::unique_ptr<PooledThread>> threads_;
};

}  // namespace codec
