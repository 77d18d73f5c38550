// A pool of threads kept between tasks (ThreadPool, of PoolThreads, in PooledThread.cpp): a
// task runs on a thread of its own, as with std::thread, but the thread is one an earlier task
// ended on wherever one is idle, and it waits for the next task afterwards instead of ending.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "codec/platform/ThreadSync.h"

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
// wait on and wakes them). The first thread is started here, and each thread starts up to four
// more before its own task, so that the owner goes on at once and the first work begins while
// the others are still starting: under Wine a new thread took 0.3 ms of its starter's time, and
// a restore on 15 cores waited 6 ms for its workers, started one after another, before its
// first piece. Four each, in two rounds for a group of up to 21: one starter of them all took
// longer (that restore 53 ms under Wine against 50, at load 9 on 15 cores), and a tree of two
// each, four rounds deep, waited for a core at each round on a busy machine (at load 23 the
// restore's 16th worker began 40 ms in).
// The tasks are to take their work from what the owner shares with all of them, since any
// thread may begin later than the owner's first work. On destruction, `stop` is called and
// every thread waited for; those not yet started are left out.
class PooledThreads {
 public:
  // Raises what PooledThread raises when the first thread cannot be started. One that cannot
  // be started later is left out, with those it would start: the others do the work.
  PooledThreads(std::size_t count, std::function<void()> task, std::function<void()> stop);
  ~PooledThreads();
  PooledThreads(const PooledThreads&) = delete;
  PooledThreads& operator=(const PooledThreads&) = delete;

 private:
  // On thread `index`: starts those it starts (see Subtree in PooledThread.cpp), then the task.
  void Run(std::size_t index);
  // Starts thread `index`, or leaves it out with those it would start, where it cannot be
  // started or the group stops.
  void Start(std::size_t index);
  void StopAndWait();

  const std::function<void()> task_;
  const std::function<void()> stop_;
  ThreadLock mutex_;
  // A thread was started, or could not be.
  ThreadCondition settled_;
  // The threads neither started nor left out yet.
  std::size_t unsettled_;
  bool stopping_ = false;
  // One slot for each thread, empty where it was left out.
  std::vector<std::unique_ptr<PooledThread>> threads_;
};

}  // namespace codec
