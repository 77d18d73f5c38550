// What a caller of a long codec operation hears of it, and how it asks it to stop.
#pragma once

#include <cstdint>

namespace codec {

// Implemented by the caller; the codec calls it on the thread that runs the operation.
class ProgressObserver {
 public:
  virtual ~ProgressObserver() = default;

  // `done` bytes of the source, out of `total`, have been read. Called at most a few dozen
  // times a second, with `done` never going back, and once more with done == total when the
  // whole source has been read. It must return quickly: the operation waits for it.
  virtual void Progress(std::int64_t done, std::int64_t total) = 0;

  // A restore (or a test) has written (or checked) `bytes` of the restored data so far:
  // called before each read of the source, from the first, and once more when the whole
  // source has been read, with `bytes` never going back. Not called for a compress. Nothing
  // by default. It must return quickly.
  virtual void Restored(std::int64_t /*bytes*/) {}

  // Asked before each read of the source and once more before the result replaces the
  // destination: true stops the operation with ECancelled. Must be cheap and thread-safe
  // (another thread sets what it reads).
  virtual bool StopRequested() = 0;
};

}  // namespace codec
