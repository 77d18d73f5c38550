// Workers for tasks of one owner: a few threads (pooled ones, PooledThread.h) that take the
// tasks the owner queues, oldest first, and run them side by side, while the owner waits for
// each task's end and hears what it raised. The parallel scan and the batch's small files hand
// out their pieces and files through one.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <optional>

#include "codec/pipelines/PooledThread.h"
#include "codec/platform/ThreadSync.h"

namespace codec {

class WorkerPool {
 public:
  // A task, given the number of the worker that runs it (0 to workers - 1, one number per
  // worker for the pool's life), so that it may keep what a worker reuses from task to task
  // (a decoder's state) in the owner's slot for that worker.
  using Task = std::function<void(unsigned worker)>;

  // Starts `workers` (at least 1) workers, which wait for tasks; the first at once, the others
  // beside the first tasks (PooledThreads). Raises what PooledThreads raises when the first
  // cannot be started.
  explicit WorkerPool(unsigned workers);
  // Drops the tasks queued that no worker has begun (they never run, and what they hold is
  // destroyed first), then waits until the tasks begun have returned, and ends the workers.
  // Not from a task.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task` behind the tasks queued before it and wakes a worker; returns its number:
  // 0 for the first task queued on this pool, then 1, 2 and so on. The tasks begin in that
  // order, as workers come free; their ends may come in any order. From any thread, a task's
  // too. Raises std::bad_alloc when memory runs out, and then queues nothing.
  std::size_t Queue(Task task);

  // Waits until task `number`, queued and not waited for yet, has returned and what it held
  // is destroyed; what its run wrote is then seen by the caller. Raises what the task raised,
  // as it raised it; the workers go on with the other tasks regardless. Every task queued is
  // to be waited for once, in any order (the pool keeps each task's outcome until then), or
  // dropped with the pool. From any thread but the workers', which could all be waiting for a
  // task that none of them is left to begin.
  void Wait(std::size_t number);

 private:
  struct Record {
    Task task;
    std::exception_ptr failure;
    bool done = false;
    bool waited = false;
  };

  void Work();
  void Stop();

  ThreadLock mutex_;
  ThreadCondition queued_;    // a task was queued, or the pool stops
  ThreadCondition finished_;  // a task has returned
  // The tasks from number first_ on: queued, running, or run and not yet waited for. A
  // record's place stays put while others are added behind it and waited ones leave in front.
  std::deque<Record> records_;
  std::size_t first_ = 0;
  std::size_t next_ = 0;  // the number of the next task to begin
  unsigned started_ = 0;  // workers that have taken their number
  bool stopping_ = false;
  // Last: the workers end before what they use goes.
  std::optional<PooledThreads> threads_;
};

}  // namespace codec
