#include "codec/pipelines/WorkerPool.h"

#include <mutex>
#include <utility>

namespace codec {

WorkerPool::WorkerPool(unsigned workers) {
  threads_.emplace(
      workers, [this] { Work(); }, [this] { Stop(); });
}

WorkerPool::~WorkerPool() {
  threads_.reset();
}

std::size_t WorkerPool::Queue(Task task) {
  std::size_t number = 0;
  {
    std::lock_guard lock(mutex_);
    records_.push_back({std::move(task), nullptr, false, false});
    number = first_ + records_.size() - 1;
  }
  queued_.notify_one();
  return number;
}

void WorkerPool::Wait(std::size_t number) {
  std::exception_ptr failure;
  {
    std::unique_lock lock(mutex_);
    Record& record = records_[number - first_];
    finished_.wait(lock, [&record] { return record.done; });
    record.waited = true;
    failure = std::move(record.failure);
    while (!records_.empty() && records_.front().waited) {
      records_.pop_front();
      ++first_;
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void WorkerPool::Stop() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  lock.unlock();
  queued_.notify_all();
  // One at a time and unlocked, since what a task holds may do anything on its way out (and
  // moving a std::function allocates nothing, so this cannot fail).
  lock.lock();
  for (std::size_t number = next_; number < first_ + records_.size(); ++number) {
    Task dropped = std::move(records_[number - first_].task);
    lock.unlock();
    dropped = nullptr;
    lock.lock();
  }
}

void WorkerPool::Work() {
  std::unique_lock lock(mutex_);
  const unsigned worker = started_++;
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || next_ < first_ + records_.size(); });
    if (stopping_) return;
    // Used unlocked: records are added at the back and leave the front only once waited for,
    // which this one cannot be before it is done, so its place holds.
    Record& record = records_[next_++ - first_];
    lock.unlock();
    std::exception_ptr failure;
    try {
      record.task(worker);
    } catch (...) {
      failure = std::current_exception();
    }
    // What the task holds goes before its owner hears that it has returned.
    record.task = nullptr;
    lock.lock();
    record.failure = std::move(failure);
    record.done = true;
    finished_.notify_all();
  }
}

}  // namespace codec
