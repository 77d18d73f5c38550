#include "codec/pipelines/BackgroundWriter.h"

#include <algorithm>
#include <cstring>

namespace codec {

BackgroundWriter::BackgroundWriter(OutputStream& target, std::size_t chunkSize, std::size_t chunks)
    : target_(target), chunkSize_(chunkSize), maxChunks_(std::max<std::size_t>(chunks, 2)) {
  thread_.emplace([this] { Work(); });
}

BackgroundWriter::~BackgroundWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.reset();
}

void BackgroundWriter::RaiseIfFailed() {
  if (failure_) std::rethrow_exception(failure_);
}

BackgroundWriter::Chunk BackgroundWriter::Take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return failure_ || !spare_.empty() || made_ < maxChunks_; });
  RaiseIfFailed();
  if (spare_.empty()) {
    ++made_;
    return {std::make_unique_for_overwrite<std::uint8_t[]>(chunkSize_), 0};
  }
  Chunk chunk = std::move(spare_.back());
  spare_.pop_back();
  chunk.used = 0;
  return chunk;
}

void BackgroundWriter::Queue(Chunk chunk) {
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(chunk));
  }
  changed_.notify_all();
}

void BackgroundWriter::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (!filling_) filling_ = Take();
    const std::size_t take = std::min(chunkSize_ - filling_->used, bytes.size());
    std::memcpy(filling_->bytes.get() + filling_->used, bytes.data(), take);
    filling_->used += take;
    bytes = bytes.subspan(take);
    if (filling_->used == chunkSize_) {
      Queue(std::move(*filling_));
      filling_.reset();
    }
  }
}

void BackgroundWriter::Finish() {
  if (filling_) {
    Queue(std::move(*filling_));
    filling_.reset();
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return failure_ || (queued_.empty() && !writing_); });
  RaiseIfFailed();
}

void BackgroundWriter::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || (!queued_.empty() && !failure_); });
    if (stopping_) return;
    Chunk chunk = std::move(queued_.front());
    queued_.pop_front();
    writing_ = true;
    lock.unlock();
    std::exception_ptr failure;
    try {
      target_.Write({chunk.bytes.get(), chunk.used});
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    writing_ = false;
    if (failure) failure_ = failure;
    spare_.push_back(std::move(chunk));
    changed_.notify_all();
  }
}

}  // namespace codec
