// Writing on a second core while the first one codes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "codec/Stream.h"
#include "codec/pipelines/OrderedWriter.h"

namespace codec {

// A sink that writes to `target` in large chunks on a thread of its own, so that the system
// calls and copies of writing overlap with the work that produces the bytes. Bytes come either
// through Write(), which copies them into chunks, or in chunks the caller fills in place
// (Take(), then Queue()), which copies nothing: the stored blocks are read straight into
// theirs. At most `chunks` chunks of `chunkSize` bytes exist at once, each reused once written,
// so that their pages are touched once. The writing is an OrderedWriter's, on a kept thread
// (PooledThread), as the compressor's are: each restore would otherwise start one afresh.
class BackgroundWriter final : public OutputStream {
 public:
  // A chunk to fill: `used` of its bytes are written when it is queued.
  struct Chunk {
    std::unique_ptr<std::uint8_t[]> bytes;  // not zeroed: each byte is set before it is written
    std::size_t used = 0;
  };

  // Raises std::system_error when its thread cannot be started, std::bad_alloc when memory
  // runs out.
  BackgroundWriter(OutputStream& target, std::size_t chunkSize = 1 << 20, std::size_t chunks = 4);
  // Stops the thread; bytes not yet finished by Finish() are dropped.
  ~BackgroundWriter() override;
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Raises what an earlier write to `target` raised.
  void Write(std::span<const std::uint8_t> bytes) override;
  // Writes out everything collected and queued and waits for it; raises what writing raised.
  void Finish();

  // An empty chunk of `chunkSize` bytes to fill, once one is free. Raises what an earlier write
  // to `target` raised, std::bad_alloc when memory runs out.
  Chunk Take();
  // Hands `chunk`, taken from Take() and filled, to the thread; chunks are written in the order
  // they are queued, after what Write() collected before. Raises what an earlier write to
  // `target` raised (and then `chunk` is dropped).
  void Queue(Chunk chunk);

 private:
  static std::span<const std::uint8_t> BytesOf(const Chunk& chunk) {
    return {chunk.bytes.get(), chunk.used};
  }

  const std::size_t chunkSize_;
  const std::size_t maxChunks_;
  std::optional<Chunk> filling_;  // Write()'s
  std::size_t made_ = 0;
  // Last: its thread stops first, before the bound it serves goes.
  OrderedWriter<Chunk, BytesOf, true> writer_;
};

}  // namespace codec
