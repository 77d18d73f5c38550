// The small stream types the codec moves bytes through: a source to read from, a sink to
// write to, the two again for a decoder that may have to start over, a sink that keeps
// nothing, a memory buffer that is all of them, and a source read at any offset (by a scan
// that looks at many places of a file at once) with its form over bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace codec {

// A source of bytes read in order.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Reads up to into.size() bytes into `into`; returns how many were read. Returns 0 only at
  // the end of the data. Raises EReadError when the bytes cannot be read.
  virtual std::size_t Read(std::span<std::uint8_t> into) = 0;
};

// A sink of bytes written in order.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Writes all of `bytes` or raises (EWriteError for files, EOutOfMemory for memory).
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;
  // For a writer with nothing to write at the moment: one short step of getting ready for the
  // bytes still to come (a file in RAM takes room for them, which the next writes then only
  // fill). True when another step would do more, false when nothing is worth doing until more
  // is written. Writes nothing, raises nothing and changes no content; never called beside
  // Write() or another call on the same object.
  virtual bool PrepareAhead() noexcept { return false; }
};

// A source that can be read again from its first byte.
class RewindableInput : public InputStream {
 public:
  // The next Read() starts again at the first byte. Raises EReadError when it cannot.
  virtual void Rewind() = 0;
};

// A sink that can drop what was written to it and take the content again from the start.
class RestartableOutput : public OutputStream {
 public:
  // Drops every byte written so far; the next Write() begins the content anew. Raises as
  // Write() does when it cannot.
  virtual void Restart() = 0;
};

// A sink that keeps nothing: for a decode done only to judge the data.
class DiscardingOutput final : public RestartableOutput {
 public:
  void Write(std::span<const std::uint8_t>) override {}
  void Restart() override {}
};

// A source of a fixed size read at any offset, by several threads at once.
class PositionalInput {
 public:
  virtual ~PositionalInput() = default;
  // The bytes it holds.
  virtual std::int64_t Size() const = 0;
  // Reads min(into.size(), Size() - offset) bytes from `offset` (0 .. Size()) into `into` and
  // returns how many. May be called from several threads at once. Raises EReadError when the
  // bytes cannot be read.
  virtual std::size_t ReadAt(std::int64_t offset, std::span<std::uint8_t> into) const = 0;
};

// Bytes in memory, which the caller keeps for as long as this is read, as a PositionalInput.
class BytesAt final : public PositionalInput {
 public:
  explicit BytesAt(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::size_t ReadAt(std::int64_t offset, std::span<std::uint8_t> into) const override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A growable byte buffer with a read/write position. Reading at the position returns at most
// the bytes that remain; writing at the position overwrites and then extends the buffer.
// Sizes and positions are 64-bit.
class MemoryStream final : public RewindableInput, public RestartableOutput {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::size_t Read(std::span<std::uint8_t> into) override;
  // Raises EOutOfMemory when the buffer cannot grow.
  void Write(std::span<const std::uint8_t> bytes) override;
  // Moves the position to 0.
  void Rewind() override { position_ = 0; }
  // Empties the buffer.
  void Restart() override {
    bytes_.clear();
    position_ = 0;
  }

  std::int64_t Size() const { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t Position() const { return position_; }
  // Moves the position; it is clamped to 0 .. Size().
  void SetPosition(std::int64_t position);
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::int64_t position_ = 0;
};

}  // namespace codec
