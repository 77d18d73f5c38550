// What the ordered writer promises its three users (the restore's pieces and chunks, the
// stored compressor's chunks): items written in the order queued, each handed back once
// written; after a failed write nothing more is written and every later call that says so
// raises that write's error; the destination gets ready ahead only once asked, while nothing
// is queued, never beside a write, and not between Drain() and the next Queue(), when the
// caller writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "codec/Stream.h"
#include "codec/pipelines/OrderedWriter.h"

namespace {

using Item = std::unique_ptr<std::vector<std::uint8_t>>;

std::span<const std::uint8_t> BytesOfItem(const Item& item) {
  return *item;
}

using Writer = codec::OrderedWriter<Item, BytesOfItem, true>;

Item MakeItem(std::uint8_t first, std::size_t size) {
  Item item = std::make_unique<std::vector<std::uint8_t>>(size);
  for (std::size_t i = 0; i < size; ++i) (*item)[i] = static_cast<std::uint8_t>(first + i);
  return item;
}

// Records what is written; fails the write that begins with a given byte, once it may take
// failureGate.
class Destination final : public codec::OutputStream {
 public:
  std::uint8_t failOn = 0xFF;
  std::mutex failureGate;

  void Write(std::span<const std::uint8_t> bytes) override {
    const bool fails = !bytes.empty() && bytes[0] == failOn;
    if (fails) std::lock_guard waitForTheGate(failureGate);  // and let go of it at once
    std::lock_guard lock(mutex_);
    ++begun_;
    if (fails) throw std::runtime_error("disk full");
    written_.insert(written_.end(), bytes.begin(), bytes.end());
  }
  std::vector<std::uint8_t> Written() {
    std::lock_guard lock(mutex_);
    return written_;
  }
  int Begun() {
    std::lock_guard lock(mutex_);
    return begun_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::uint8_t> written_;
  int begun_ = 0;
};

TEST(OrderedWriter, WritesInTheOrderQueuedAndHandsEachItemBack) {
  Destination destination;
  std::vector<std::uint8_t> expected;
  std::vector<const void*> queued;
  Writer writer(destination);
  for (std::uint8_t i = 0; i < 40; ++i) {
    Item item = MakeItem(static_cast<std::uint8_t>(i * 3), 1 + i % 7);
    expected.insert(expected.end(), item->begin(), item->end());
    queued.push_back(item.get());
    writer.Queue(std::move(item));
  }
  writer.Drain();
  EXPECT_EQ(destination.Written(), expected);
  std::vector<const void*> back;
  while (std::optional<Item> item = writer.TakeWritten(false)) back.push_back(item->get());
  EXPECT_EQ(back.size(), queued.size());
  for (const void* item : queued)
    EXPECT_EQ(std::count(back.begin(), back.end(), item), 1) << "an item not handed back once";
  // None written and none queued: a wait has nothing to wait for.
  EXPECT_FALSE(writer.TakeWritten(true));
}

TEST(OrderedWriter, AfterAFailedWriteNothingMoreIsWrittenAndEachLaterCallRaisesIt) {
  Destination destination;
  destination.failOn = 10;
  Writer writer(destination);
  // The failure waits until all three are queued: a Queue() after it raises it.
  std::unique_lock holdFailure(destination.failureGate);
  writer.Queue(MakeItem(0, 4));
  writer.Queue(MakeItem(10, 4));  // fails
  writer.Queue(MakeItem(20, 4));  // queued behind the failure, never written
  holdFailure.unlock();
  EXPECT_THROW(writer.Drain(), std::runtime_error);
  EXPECT_EQ(destination.Written(), (std::vector<std::uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(destination.Begun(), 2);
  EXPECT_THROW(writer.RaiseIfFailed(), std::runtime_error);
  EXPECT_THROW(writer.Queue(MakeItem(30, 4)), std::runtime_error);
  EXPECT_THROW(writer.TakeWritten(true), std::runtime_error);
  // The item whose write failed comes back too, without a wait raising.
  std::size_t back = 0;
  while (writer.TakeWritten(false)) ++back;
  EXPECT_EQ(back, 2u);
  EXPECT_EQ(destination.Begun(), 2);
}

// Counts its PrepareAhead() steps, each of which says another would do more; fails the test
// for a step beside a write or while the caller holds the destination (after Drain()).
class PreparedDestination final : public codec::OutputStream {
 public:
  std::atomic<bool> callerWrites{false};

  void Write(std::span<const std::uint8_t> bytes) override {
    if (busy_.exchange(true)) ADD_FAILURE() << "a write beside a preparation";
    written_.insert(written_.end(), bytes.begin(), bytes.end());
    busy_ = false;
  }
  bool PrepareAhead() noexcept override {
    if (busy_.exchange(true)) ADD_FAILURE() << "a preparation beside a write";
    if (callerWrites) ADD_FAILURE() << "a preparation after Drain(), before the next Queue()";
    busy_ = false;
    std::lock_guard lock(mutex_);
    ++steps_;
    stepped_.notify_all();
    return true;
  }
  // Waits until `count` steps have been taken in all; false when that takes far longer than
  // any machine needs.
  bool AwaitSteps(int count) {
    std::unique_lock lock(mutex_);
    return stepped_.wait_for(lock, std::chrono::minutes(2), [&] { return steps_ >= count; });
  }
  int Steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  const std::vector<std::uint8_t>& Written() const { return written_; }

 private:
  std::atomic<bool> busy_{false};
  std::mutex mutex_;
  std::condition_variable stepped_;
  int steps_ = 0;
  std::vector<std::uint8_t> written_;
};

TEST(OrderedWriter, GetsTheDestinationReadyOnlyWhenAskedWhileIdleAndLeavesItToTheCallerAfterDrain) {
  PreparedDestination destination;
  Writer writer(destination);
  // Not asked yet: items written and drained, and not a step taken.
  for (std::uint8_t round = 0; round < 5; ++round) {
    writer.Queue(MakeItem(round, 10));
    writer.Drain();
  }
  EXPECT_EQ(destination.Steps(), 0) << "a preparation before PrepareWhileIdle()";
  std::vector<std::uint8_t> expected = destination.Written();
  writer.PrepareWhileIdle();
  // Drained last: the caller's until the next Queue().
  writer.Queue(MakeItem(7, 10));
  std::copy_n(MakeItem(7, 10)->begin(), 10, std::back_inserter(expected));
  ASSERT_TRUE(destination.AwaitSteps(3)) << "no preparation while nothing was queued";
  for (std::uint8_t round = 0; round < 20; ++round) {
    Item item = MakeItem(static_cast<std::uint8_t>(round * 5), 1000);
    expected.insert(expected.end(), item->begin(), item->end());
    writer.Queue(std::move(item));
    writer.Drain();
    // The caller's own write, as the restore makes one between the pieces it queues.
    destination.callerWrites = true;
    const Item own = MakeItem(round, 3);
    destination.Write(*own);
    expected.insert(expected.end(), own->begin(), own->end());
    const int before = destination.Steps();
    destination.callerWrites = false;
    writer.Queue(MakeItem(static_cast<std::uint8_t>(round * 7), 10));
    expected.insert(expected.end(), 10, 0);
    std::iota(expected.end() - 10, expected.end(), static_cast<std::uint8_t>(round * 7));
    ASSERT_TRUE(destination.AwaitSteps(before + 1)) << "no preparation after the next Queue()";
  }
  writer.Drain();
  EXPECT_EQ(destination.Written(), expected);
}

}  // namespace
