// zlib's inflate driven over a source read in chunks: the one loop both decoders use
// (InflateStream and the pipelined one's zlib engine). The zlib header and trailer around the
// data are ZlibFrame.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "codec/Stream.h"
#include "codec/engines/ZlibCoder.h"

namespace codec {

// Bytes left uncleared: each is written before it is read, and clearing a buffer for every
// decode would cost more than decoding a short stream.
class ScratchBuffer {
 public:
  explicit ScratchBuffer(std::size_t size)
      : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size_(size) {}
  std::span<std::uint8_t> Bytes() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_;
};

// A source read a chunk at a time, with the bytes of the chunk not yet used.
class ChunkedInput {
 public:
  ChunkedInput(InputStream& source, std::size_t chunkSize) : source_(source), buffer_(chunkSize) {}

  // Makes at least one unused byte available, reading the next chunk when none is left;
  // false at the end of the source. Raises what the source raises.
  bool Fill();
  // The next byte. Raises "unexpected end of data" (RaiseUnexpectedEnd) at the source's end.
  std::uint8_t Take() {
    if (!Fill()) RaiseUnexpectedEnd();
    --available_;
    return *next_++;
  }
  // The unused bytes of the current chunk.
  std::span<const std::uint8_t> Unused() const { return {next_, available_}; }
  // Marks the first `count` unused bytes used.
  void Use(std::size_t count) {
    next_ += count;
    available_ -= count;
  }
  // Forgets the unused bytes; the next Fill() reads from the source wherever it stands (after
  // a rewind, from its start).
  void Drop() { available_ = 0; }

 private:
  InputStream& source_;
  ScratchBuffer buffer_;
  const std::uint8_t* next_ = nullptr;
  std::size_t available_ = 0;
};

// Runs `coder` from the unused bytes of `input` on, reading more as it needs them, until the
// stream's end, and writes what it produces to `destination` in pieces of at most
// output.size() bytes. `input` is left just after the stream. Raises as
// RaiseDecompressionError for a zlib error or a stream that asks for a dictionary (none is
// ever given), RaiseUnexpectedEnd when the input ends first, and what the streams raise.
void InflateToEnd(InflateCoder& coder, ChunkedInput& input, std::span<std::uint8_t> output,
                  OutputStream& destination);

}  // namespace codec
