#include "codec/pipelines/BackgroundWriter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace codec {

BackgroundWriter::BackgroundWriter(OutputStream& target, std::size_t chunkSize, std::size_t chunks)
    : chunkSize_(chunkSize), maxChunks_(std::max<std::size_t>(chunks, 2)), writer_(target) {}

BackgroundWriter::~BackgroundWriter() = default;

BackgroundWriter::Chunk BackgroundWriter::Take() {
  writer_.RaiseIfFailed();
  std::optional<Chunk> written = writer_.TakeWritten(false);
  if (!written && made_ < maxChunks_) {
    ++made_;
    return {std::make_unique_for_overwrite<std::uint8_t[]>(chunkSize_), 0};
  }
  // Every chunk is made: one comes back once the oldest queued is written.
  if (!written) written = writer_.TakeWritten(true);
  if (!written) throw std::logic_error("BackgroundWriter::Take: every chunk is held by its caller");
  written->used = 0;
  return std::move(*written);
}

void BackgroundWriter::Queue(Chunk chunk) {
  writer_.Queue(std::move(chunk));
}

void BackgroundWriter::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (!filling_) filling_ = Take();
    const std::size_t take = std::min(chunkSize_ - filling_->used, bytes.size());
    std::memcpy(filling_->bytes.get() + filling_->used, bytes.data(), take);
    filling_->used += take;
    bytes = bytes.subspan(take);
    if (filling_->used == chunkSize_) {
      Chunk full = std::move(*filling_);
      filling_.reset();
      Queue(std::move(full));
    }
  }
}

void BackgroundWriter::Finish() {
  if (filling_) {
    Chunk last = std::move(*filling_);
    filling_.reset();
    Queue(std::move(last));
  }
  writer_.Drain();
}

}  // namespace codec
