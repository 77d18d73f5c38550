#include "codec/pipelines/ObservedSource.h"

#include <algorithm>

#include "codec/Errors.h"

namespace codec {
namespace {

// About thirty reports a second: a progress bar moves smoothly, and the observer's cost
// stays far below anything a benchmark could see.
constexpr auto kReportInterval = std::chrono::milliseconds(33);

}  // namespace

ObservedSource::ObservedSource(SourceFile& source, ProgressObserver* observer)
    : source_(source), observer_(observer) {}

void ObservedSource::TellRestoredSoFar() {
  if (written_ == nullptr) return;
  restoredTold_ = std::max(restoredTold_, written_->load(std::memory_order_relaxed));
  observer_->Restored(restoredTold_);
}

void ObservedSource::Finish() {
  if (observer_ == nullptr) return;
  if (observer_->StopRequested()) throw ECancelled();
  TellRestoredSoFar();
  if (reported_ != source_.Size()) observer_->Progress(source_.Size(), source_.Size());
  reported_ = source_.Size();
}

void ObservedSource::Rewind() {
  source_.Rewind();
  done_ = 0;
  position_ = 0;
}

std::size_t ObservedSource::Read(std::span<std::uint8_t> into) {
  if (observer_ == nullptr) {
    const std::size_t got = source_.Read(into);
    position_ += static_cast<std::int64_t>(got);
    return got;
  }
  if (observer_->StopRequested()) throw ECancelled();
  TellRestoredSoFar();
  const std::size_t got = source_.Read(into);
  position_ += static_cast<std::int64_t>(got);
  done_ += static_cast<std::int64_t>(got);
  Report();
  return got;
}

void ObservedSource::TellRead(std::int64_t done) {
  position_ = done;
  if (observer_ == nullptr) return;
  if (observer_->StopRequested()) throw ECancelled();
  done_ = done;
  Report();
}

void ObservedSource::Report() {
  const auto now = std::chrono::steady_clock::now();
  // The read that reaches the end always reports, so the last report is the whole size.
  const bool atEnd = done_ == source_.Size();
  if (done_ > reported_ && (atEnd || now - lastReport_ >= kReportInterval)) {
    observer_->Progress(done_, source_.Size());
    reported_ = done_;
    lastReport_ = now;
  }
}

}  // namespace codec
