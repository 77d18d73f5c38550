#include "codec/BackgroundWriter.h"

#include <algorithm>

namespace codec {

BackgroundWriter::BackgroundWriter(OutputStream& target, std::size_t chunkSize, std::size_t chunks)
    : target_(target), chunkSize_(chunkSize), maxChunks_(chunks) {
  filling_.reserve(chunkSize_);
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

void BackgroundWriter::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t room = chunkSize_ - filling_.size();
    const std::size_t take = std::min(room, bytes.size());
    filling_.insert(filling_.end(), bytes.begin(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (filling_.size() == chunkSize_) HandOver();
  }
}

void BackgroundWriter::HandOver() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return failure_ || queued_.size() < maxChunks_; });
  RaiseIfFailed();
  queued_.push_back(std::move(filling_));
  if (spare_.empty()) {
    filling_ = {};
    filling_.reserve(chunkSize_);
  } else {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  changed_.notify_all();
}

void BackgroundWriter::Finish() {
  if (!filling_.empty()) HandOver();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return failure_ || (queued_.empty() && !writing_); });
  RaiseIfFailed();
}

void BackgroundWriter::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || (!queued_.empty() && !failure_); });
    if (stopping_) return;
    std::vector<std::uint8_t> chunk = std::move(queued_.front());
    queued_.erase(queued_.begin());
    writing_ = true;
    lock.unlock();
    std::exception_ptr failure;
    try {
      target_.Write(chunk);
    } catch (...) {
      failure = std::current_exception();
    }
    chunk.clear();
    lock.lock();
    writing_ = false;
    if (failure) failure_ = failure;
    spare_.push_back(std::move(chunk));
    changed_.notify_all();
  }
}

}  // namespace codec
