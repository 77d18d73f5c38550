#include "codec/Stream.h"

#include <algorithm>
#include <cstring>

#include "codec/Errors.h"

namespace codec {

std::size_t MemoryStream::Read(std::span<std::uint8_t> into) {
  const auto remaining = static_cast<std::size_t>(Size() - position_);
  const std::size_t count = std::min(into.size(), remaining);
  if (count > 0) {
    std::memcpy(into.data(), bytes_.data() + position_, count);
    position_ += static_cast<std::int64_t>(count);
  }
  return count;
}

void MemoryStream::Write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (position_ == Size()) {
    // At the end, as a decoder writes: appended without clearing the new room first.
    OutOfMemoryAsError([&] { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); });
    position_ = Size();
    return;
  }
  const auto end = static_cast<std::size_t>(position_) + bytes.size();
  if (end > bytes_.size()) OutOfMemoryAsError([&] { bytes_.resize(end); });
  std::memcpy(bytes_.data() + position_, bytes.data(), bytes.size());
  position_ = static_cast<std::int64_t>(end);
}

std::size_t BytesAt::ReadAt(std::int64_t offset, std::span<std::uint8_t> into) const {
  const auto from = static_cast<std::size_t>(std::clamp<std::int64_t>(offset, 0, Size()));
  const std::size_t count = std::min(into.size(), bytes_.size() - from);
  if (count > 0) std::memcpy(into.data(), bytes_.data() + from, count);
  return count;
}

void MemoryStream::SetPosition(std::int64_t position) {
  position_ = std::clamp<std::int64_t>(position, 0, Size());
}

}  // namespace codec
