// Threads kept between tasks must behave as fresh ones would: each task on a thread of its
// own, finished and cleaned up when its owner goes on, and tasks alive together side by side;
// a group of them, which start one another, all running and all waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "codec/pipelines/PooledThread.h"

namespace {

using namespace std::chrono_literals;

TEST(PooledThread, FinishesEachTaskForItsOwnerAndKeepsTheThreadForTheNext) {
  std::thread::id first, second;
  auto held = std::make_shared<int>(0);
  {
    codec::PooledThread thread([&first, held] { first = std::this_thread::get_id(); });
  }
  EXPECT_NE(first, std::thread::id()) << "the task ran before its owner went on";
  EXPECT_NE(first, std::this_thread::get_id());
  EXPECT_EQ(held.use_count(), 1) << "what the task held is released by then";
  {
    codec::PooledThread thread([&second] { second = std::this_thread::get_id(); });
  }
  EXPECT_EQ(second, first) << "the idle thread ran the next task";
}

TEST(PooledThread, RunsTasksAliveAtTheSameTimeSideBySide) {
  // One kept thread idle first, so that one task takes it and the other needs a new one.
  {
    codec::PooledThread warm([] {});
  }
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool met[3] = {};
  // Each task waits for the others: on one thread, or with a task held back, they never meet.
  const auto meet = [&](int task) {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    met[task] = changed.wait_for(lock, 60s, [&] { return arrived == 3; });
  };
  {
    codec::PooledThread a([&] { meet(0); });
    codec::PooledThread b([&] { meet(1); });
    codec::PooledThread c([&] { meet(2); });
  }
  EXPECT_TRUE(met[0] && met[1] && met[2]);
}

// The threads of a group start one another: every one must come to run the task, each on a
// thread of its own, all at once, and the group must not go before each task has returned.
TEST(PooledThreads, RunsTheTaskOnEveryThreadSideBySideAndEndsEachOnStop) {
  // The first round full or not, a second and a third begun.
  for (const std::size_t count : {1u, 2u, 5u, 6u, 16u, 22u}) {
    SCOPED_TRACE(count);
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::thread::id> threads;
    std::size_t returned = 0;
    bool stopping = false;
    bool allMet = true;
    {
      codec::PooledThreads group(
          count,
          [&] {
            std::unique_lock lock(mutex);
            threads.insert(std::this_thread::get_id());
            changed.notify_all();
            if (!changed.wait_for(lock, 60s, [&] { return threads.size() == count; })) {
              allMet = false;
            }
            changed.wait(lock, [&] { return stopping; });
            ++returned;
          },
          [&] {
            {
              std::lock_guard lock(mutex);
              stopping = true;
            }
            changed.notify_all();
          });
      std::unique_lock lock(mutex);
      EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return threads.size() == count; }))
          << threads.size() << " threads ran the task";
    }
    EXPECT_TRUE(allMet) << "the tasks did not all run at once";
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(returned, count) << "the group went before its tasks returned";
  }
}

// Stopped at once, while its threads are still starting one another: a thread started then
// must still be waited for, and none may run its task once the group has gone (the sanitized
// build also sees a start that outlives the group).
TEST(PooledThreads, GoingWhileItsThreadsStartWaitsForThoseAlreadyStarted) {
  std::atomic<bool> gone{false};
  std::atomic<int> ranAfterGoing{0};
  for (int round = 0; round < 20; ++round) {
    gone = false;
    std::atomic<int> ran{0};
    {
      codec::PooledThreads group(
          16,
          [&] {
            ++ran;
            if (gone) ++ranAfterGoing;
          },
          [] {});
    }
    gone = true;
    EXPECT_GE(ran.load(), 1) << "the first thread always runs its task";
  }
  EXPECT_EQ(ranAfterGoing.load(), 0) << "a task ran after its group had gone";
}

#ifndef _WIN32
TEST(PooledThread, AForkedChildRunsItsTasksOnThreadsOfItsOwn) {
  // The parent keeps an idle thread, which the child does not get.
  {
    codec::PooledThread warm([] {});
  }
  const pid_t child = ::fork();
  if (child == 0) {
    bool ran = false;
    {
      codec::PooledThread thread([&ran] { ran = true; });
    }
    ::_exit(ran ? 0 : 1);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the child's task never ran";
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Ctrl-C must reach the program's own thread, which it interrupts in its read: a pooled
// thread, new or kept, takes none of the signals sent to the process, while a write of its own
// to a closed pipe still ends the process as it would any thread's. The mask is checked from
// inside each task, on a new thread (others held busy) and on a kept one.
TEST(PooledThread, TakesNoSignalSentToTheProcessButItsOwnSigpipe) {
  struct Mask {
    bool interruptBlocked = false;
    bool terminateBlocked = false;
    bool pipeBlocked = true;
  };
  const auto look = [](Mask& mask) {
    sigset_t now;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
    mask = {sigismember(&now, SIGINT) == 1, sigismember(&now, SIGTERM) == 1,
            sigismember(&now, SIGPIPE) == 1};
  };
  Mask fresh, kept;
  {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    // Holds the kept threads busy, so that the next task needs a new one.
    std::vector<std::unique_ptr<codec::PooledThread>> busy;
    for (int i = 0; i < 4; ++i) {
      busy.push_back(std::make_unique<codec::PooledThread>([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
      }));
    }
    {
      codec::PooledThread thread([&] { look(fresh); });
    }
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    changed.notify_all();
  }
  {
    codec::PooledThread thread([&] { look(kept); });
  }
  for (const Mask& mask : {fresh, kept}) {
    EXPECT_TRUE(mask.interruptBlocked);
    EXPECT_TRUE(mask.terminateBlocked);
    EXPECT_FALSE(mask.pipeBlocked);
  }
  sigset_t mine;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGINT), 0) << "the starting thread's own mask is as it was";
}
#endif

}  // namespace
