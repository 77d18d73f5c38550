// A source file read under a ProgressObserver's eye.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "codec/ProgressObserver.h"
#include "codec/Stream.h"
#include "codec/platform/FileServices.h"

namespace codec {

// Reads `source` on behalf of a coder, telling `observer` (when there is one) how far the
// reading has come and asking it before every read whether to go on. The coders read in
// pieces of 256 KiB to 1 MiB, so a stop takes effect within one piece's coding time.
class ObservedSource final : public RewindableInput, public PositionalInput {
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

  std::int64_t Size() const override { return source_.Size(); }
  // Or the source read at any offset, by several threads at once (SourceFile::ReadAt), not
  // mixed with Read(): without a word to the observer, which hears of these reads from
  // TellRead() on the operation's thread instead.
  std::size_t ReadAt(std::int64_t offset, std::span<std::uint8_t> into) const override {
    return source_.ReadAt(offset, into);
  }
  // On the operation's thread, after ReadAt()s: `done` bytes of the source have been read, 0
  // to Size(), never less than before. Raises ECancelled when the observer asks to stop, else
  // tells it of `done` as Read() tells it of its reads.
  void TellRead(std::int64_t done);
  // From now on the observer hears the restored bytes `output` has taken (ProgressObserver::
  // Restored), before each read and at Finish(). `output` must outlive this source's reads.
  void TellRestored(const std::atomic<std::int64_t>& written) { written_ = &written; }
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
  const std::atomic<std::int64_t>* written_ = nullptr;
  std::int64_t restoredTold_ = 0;
  void TellRestoredSoFar();
  void Report();
  std::int64_t reported_ = -1;
  std::chrono::steady_clock::time_point lastReport_{};
};

// A restore's destination that counts what it takes, for ObservedSource::TellRestored: the
// writes may come from another thread than the reads. A Restart() (a restore begun again by
// another engine) counts from 0 again; the observer still hears no step back. Over a plain
// OutputStream it is only to be written, never restarted.
class CountedOutput final : public RestartableOutput {
 public:
  explicit CountedOutput(RestartableOutput& target) : target_(target), restartable_(&target) {}
  explicit CountedOutput(OutputStream& target) : target_(target) {}
  void Write(std::span<const std::uint8_t> bytes) override {
    target_.Write(bytes);
    written_.fetch_add(static_cast<std::int64_t>(bytes.size()), std::memory_order_relaxed);
  }
  void Restart() override {
    if (restartable_ != nullptr) restartable_->Restart();
    written_.store(0, std::memory_order_relaxed);
  }
  bool PrepareAhead() noexcept override { return target_.PrepareAhead(); }
  const std::atomic<std::int64_t>& Written() const { return written_; }

 private:
  OutputStream& target_;
  RestartableOutput* restartable_ = nullptr;
  std::atomic<std::int64_t> written_{0};
};

}  // namespace codec
