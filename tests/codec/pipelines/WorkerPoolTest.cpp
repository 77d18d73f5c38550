// What the pool promises beyond what its users' suites reach (the scan's, the batch's): the
// tasks not begun dropped at once when it goes, those begun waited for; a task's exception
// handed to its waiter while the worker goes on; each worker a number of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "codec/pipelines/WorkerPool.h"

namespace {

using namespace std::chrono_literals;

// A flag that one thread raises and others wait for, up to a deadline far past any machine's
// speed.
class Signal {
 public:
  void Raise() {
    {
      std::lock_guard lock(mutex_);
      raised_ = true;
    }
    changed_.notify_all();
  }
  // Whether it was raised before the deadline.
  bool WaitRaised() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// Raises a signal when destroyed: held by a task, it tells when the task is dropped.
struct RaisesWhenDestroyed {
  Signal& signal;
  ~RaisesWhenDestroyed() { signal.Raise(); }
};

TEST(WorkerPool, GoingDropsTheTasksNotBegunAtOnceAndWaitsForThoseRunning) {
  Signal begun, dropped;
  bool releasedByTheDrop = false;
  bool runningReturned = false;
  bool droppedRan = false;
  {
    codec::WorkerPool pool(1);
    // The one worker is held by this task until the queued one behind it is dropped: a pool
    // that waited for its running tasks before dropping the others would wait here forever
    // (up to the deadline), and one that began the queued task would run it.
    pool.Queue([&](unsigned) {
      begun.Raise();
      releasedByTheDrop = dropped.WaitRaised();
      runningReturned = true;
    });
    ASSERT_TRUE(begun.WaitRaised()) << "the worker never began the first task";
    pool.Queue([&droppedRan, held = std::make_shared<RaisesWhenDestroyed>(dropped)](unsigned) {
      droppedRan = true;
    });
  }
  EXPECT_TRUE(runningReturned) << "the pool went before its running task returned";
  EXPECT_TRUE(releasedByTheDrop) << "the task not begun was not dropped before the wait";
  EXPECT_FALSE(droppedRan) << "a task queued behind a running one ran after the pool's stop";
}

TEST(WorkerPool, HandsATasksExceptionToItsWaiterAndGoesOnWithTheNext) {
  codec::WorkerPool pool(1);
  auto held = std::make_shared<int>(0);
  const std::size_t failing =
      pool.Queue([](unsigned) { throw std::invalid_argument("piece 0 is bad"); });
  int result = 0;
  const std::size_t next = pool.Queue([&result, held](unsigned) { result = 42; });
  EXPECT_EQ(failing, 0u);
  EXPECT_EQ(next, 1u);
  // Waited for out of order: the second first.
  pool.Wait(next);
  EXPECT_EQ(result, 42) << "the one worker went on after the task that raised";
  EXPECT_EQ(held.use_count(), 1) << "what the task held is destroyed by the end of its wait";
  try {
    pool.Wait(failing);
    ADD_FAILURE() << "the task's exception did not reach its waiter";
  } catch (const std::invalid_argument& raised) {
    EXPECT_EQ(std::string(raised.what()), "piece 0 is bad");
  }
  // The pool still takes tasks, numbered on.
  EXPECT_EQ(pool.Queue([&result](unsigned) { result = 7; }), 2u);
  pool.Wait(2);
  EXPECT_EQ(result, 7);
}

TEST(WorkerPool, GivesEachWorkerANumberOfItsOwn) {
  constexpr unsigned kWorkers = 3;
  codec::WorkerPool pool(kWorkers);
  std::mutex mutex;
  std::condition_variable changed;
  unsigned arrived = 0;
  std::multiset<unsigned> numbers;
  bool allMet = true;
  // Each task waits for the others, so each is on a worker of its own.
  for (unsigned i = 0; i < kWorkers; ++i) {
    pool.Queue([&](unsigned worker) {
      std::unique_lock lock(mutex);
      numbers.insert(worker);
      ++arrived;
      changed.notify_all();
      if (!changed.wait_for(lock, 60s, [&] { return arrived == kWorkers; })) allMet = false;
    });
  }
  for (std::size_t i = 0; i < kWorkers; ++i) pool.Wait(i);
  EXPECT_TRUE(allMet) << "the tasks did not run side by side";
  EXPECT_EQ(numbers, (std::multiset<unsigned>{0, 1, 2}));
}

}  // namespace
