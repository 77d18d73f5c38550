// A source file read under a ProgressObserver's eye.
#pragma once

#include <chrono>
#include <cstdint>

#include "codec/ProgressObserver.h"
#include "codec/Stream.h"
#include "codec/platform/FileServices.h"

namespace codec {

// Reads `source` on behalf of a coder, telling `observer` (when there is one) how far the
// reading has come and asking it before every read whether to go on. The coders read in
// pieces of 256 KiB to 1 MiB, so a stop takes effect within one piece's coding time.
class ObservedSource final : public RewindableInput {
 public:
  ObservedSource(SourceFile& source, ProgressObserver* observer);

  // Raises ECancelled when the observer asks to stop, else as SourceFile::Read.
  std::size_t Read(std::span<std::uint8_t> into) override;
  // Reads again from the start (SourceFile::Rewind). The progress reported does not go back:
  // it moves on once the reading passes the point reported last.
  void Rewind() override;
  // The coder is done with the source (a decoder may leave bytes after the stream unread).
  // Raises ECancelled when the observer asks to stop, the last chance before the result
  // replaces the destination; otherwise reports the whole source as done, if not yet.
  void Finish();

  std::int64_t Size() const { return source_.Size(); }
  // The bytes of the source after the point a decoder stopped at, which had read up to here
  // and left `unused` of them unread: the bytes after its stream.
  std::int64_t BytesAfter(std::size_t unused) const {
    return source_.Size() - position_ + static_cast<std::int64_t>(unused);
  }

 private:
  SourceFile& source_;
  ProgressObserver* observer_;
  std::int64_t done_ = 0;
  std::int64_t position_ = 0;  // bytes read since the start or the last Rewind()
  std::int64_t reported_ = -1;
  std::chrono::steady_clock::time_point lastReport_{};
};

}  // namespace codec
