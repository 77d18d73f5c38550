// Writing on a second core while the first one codes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "codec/PooledThread.h"
#include "codec/Stream.h"

namespace codec {

// A sink that collects bytes into large chunks and writes them to `target` on a thread of its
// own, so that the system calls and copies of writing overlap with the coding that produces
// them. At most `chunks` chunks of `chunkSize` bytes are held at once. The thread is a kept one
// (PooledThread), as the compressor's are: each restore would otherwise start one afresh.
class BackgroundWriter final : public OutputStream {
 public:
  // Raises std::system_error when its thread cannot be started, std::bad_alloc when memory
  // runs out.
  BackgroundWriter(OutputStream& target, std::size_t chunkSize = 1 << 20, std::size_t chunks = 4);
  // Stops the thread; bytes not yet finished by Finish() are dropped.
  ~BackgroundWriter() override;
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Raises what an earlier write to `target` raised.
  void Write(std::span<const std::uint8_t> bytes) override;
  // Writes out everything collected and waits for it; raises what writing raised.
  void Finish();

 private:
  void HandOver();
  void Work();
  void RaiseIfFailed();

  OutputStream& target_;
  const std::size_t chunkSize_;
  const std::size_t maxChunks_;
  std::vector<std::uint8_t> filling_;
  std::vector<std::vector<std::uint8_t>> queued_;  // oldest first
  std::vector<std::vector<std::uint8_t>> spare_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool writing_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  // Last: its task ends before what it uses goes.
  std::optional<PooledThread> thread_;
};

}  // namespace codec
