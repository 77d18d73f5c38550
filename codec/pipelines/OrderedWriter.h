// An ordered writer on a thread of its own: the one home of the restore's and the stored
// compressor's writing beside their work.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/Stream.h"
#include "codec/pipelines/PooledThread.h"
#include "codec/platform/ThreadSync.h"

namespace codec {

// Writes the bytes of queued items to `destination` on a thread of its own, one item at a time
// in the order they are queued, so that the system calls and copies of writing overlap the
// work that makes the next ones. `BytesOf(item)` names an item's bytes; they must stay as they
// are until the item is written. With `kHandsBack`, each item written (or whose write failed)
// is kept to be taken back for reuse (TakeWritten()); without, it is destroyed once written.
// The queue has no bound of its own: the user bounds how many items exist. Once a write fails,
// nothing more is written, and the failure is raised by the calls below that say so.
// Once asked to (PrepareWhileIdle), while nothing is queued, the thread lets `destination` get
// ready for what comes (OutputStream::PrepareAhead), a short step at a time, until Drain() or
// the destination says there is nothing more to do; a step under way delays the next item by
// that step at most.
template <typename Item, auto BytesOf, bool kHandsBack>
class OrderedWriter {
 public:
  // Raises std::system_error when its thread cannot be started, std::bad_alloc when memory
  // runs out.
  explicit OrderedWriter(OutputStream& destination) : destination_(destination) {
    thread_.emplace([this] { Work(); });
  }
  // Stops the thread once the write under way (if any) returns; items not yet written are
  // destroyed unwritten.
  ~OrderedWriter() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.reset();
  }
  OrderedWriter(const OrderedWriter&) = delete;
  OrderedWriter& operator=(const OrderedWriter&) = delete;

  // Queues `item` to be written after those queued before it. Raises what an earlier write
  // raised (and then `item` is destroyed unwritten).
  void Queue(Item item) {
    {
      std::lock_guard lock(mutex_);
      if (failure_) std::rethrow_exception(failure_);
      queued_.push_back(std::move(item));
      drained_ = false;
    }
    changed_.notify_all();
  }
  // From now on, lets the destination get ready ahead whenever nothing is queued (see above):
  // for a user sure enough that the content will go on, since what is taken ahead of a content
  // that is then dropped (Restart) is work lost.
  void PrepareWhileIdle() {
    {
      std::lock_guard lock(mutex_);
      prepareWhileIdle_ = true;
    }
    changed_.notify_all();
  }
  // Waits until every item queued is written; raises what writing raised. Until the next
  // Queue(), the thread then leaves `destination` alone (no PrepareAhead), so that the caller
  // may write to it itself.
  void Drain() {
    std::unique_lock lock(mutex_);
    drained_ = true;
    changed_.wait(lock, [this] { return (queued_.empty() && !preparing_) || failure_; });
    if (failure_) std::rethrow_exception(failure_);
  }
  // Raises what an earlier write raised; returns at once otherwise.
  void RaiseIfFailed() {
    std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
  }
  // With `kHandsBack` only: an item written, the one written last first, to be filled again;
  // none when none is written yet or, with `wait`, when none is queued either (else it waits
  // for the next one written). Raises what writing raised, when it waits; without `wait` it
  // never raises nor waits for a write.
  std::optional<Item> TakeWritten(bool wait) requires kHandsBack {
    std::unique_lock lock(mutex_);
    if (wait) {
      changed_.wait(lock, [this] { return !written_.empty() || queued_.empty() || failure_; });
      if (failure_) std::rethrow_exception(failure_);
    }
    if (written_.empty()) return std::nullopt;
    std::optional<Item> item(std::move(written_.back()));
    written_.pop_back();
    return item;
  }

 private:
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto mayPrepare = [this] {
        return queued_.empty() && prepareWhileIdle_ && !drained_ && readyToPrepare_;
      };
      changed_.wait(lock,
                    [&] { return stopping_ || (!failure_ && (!queued_.empty() || mayPrepare())); });
      if (stopping_) return;
      if (queued_.empty()) {
        preparing_ = true;
        lock.unlock();
        const bool more = destination_.PrepareAhead();
        lock.lock();
        preparing_ = false;
        readyToPrepare_ = more;
        if (drained_) changed_.notify_all();  // a Drain() may wait for the step's end
        continue;
      }
      // It stays first in the queue while it is written, so that Drain() waits for it too.
      const Item& item = queued_.front();
      lock.unlock();
      std::exception_ptr failure;
      try {
        const std::span<const std::uint8_t> bytes = BytesOf(item);
        destination_.Write(bytes);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      readyToPrepare_ = true;  // what is written may leave more to get ready for
      if (failure) failure_ = failure;
      if constexpr (kHandsBack) written_.push_back(std::move(queued_.front()));
      queued_.pop_front();
      changed_.notify_all();
    }
  }

  struct Nothing {};
  OutputStream& destination_;
  ThreadLock mutex_;
  ThreadCondition changed_;
  std::deque<Item> queued_;  // oldest first; the first one is being written
  [[no_unique_address]] std::conditional_t<kHandsBack, std::vector<Item>, Nothing> written_;
  std::exception_ptr failure_;
  bool stopping_ = false;
  // PrepareWhileIdle() called; a PrepareAhead() step under way; Drain() called since the last
  // Queue(); whether the destination, when last asked, said another step would do more (or has
  // been written since).
  bool prepareWhileIdle_ = false;
  bool preparing_ = false;
  bool drained_ = false;
  bool readyToPrepare_ = true;
  // Last: its task ends before what it uses goes.
  std::optional<PooledThread> thread_;
};

}  // namespace codec
