// The process's standard input and output as the codec's streams, for a command whose source
// or result is a pipe or a terminal rather than a named file. StandardStreamsPosix.cpp and
// StandardStreamsWin32.cpp implement them.
#pragma once

#include <cstdint>

#include "codec/ProgressObserver.h"
#include "codec/Stream.h"

namespace codec {

// Standard input, read as bytes (no text translation on Windows) in order, once.
class StandardInput final : public InputStream {
 public:
  // With an `observer`, each read first asks StopRequested(), and so does a read that a
  // signal interrupts while it waits (Linux: the SIGINT of Ctrl-C): a stop raises ECancelled
  // at once instead of waiting for the writer's next bytes. The observer hears no progress.
  explicit StandardInput(ProgressObserver* observer = nullptr) : observer_(observer) {}

  // Raises ECancelled as above, or EReadError "Stream read error" when the read fails
  // (standard input closed or not readable). A writer that closes its end is the end.
  std::size_t Read(std::span<std::uint8_t> into) override;

 private:
  ProgressObserver* observer_;
};

// Standard output, written as bytes (no text translation on Windows), straight through with
// no buffer of its own, so nothing waits to be written once Write() returns.
class StandardOutput final : public OutputStream {
 public:
  explicit StandardOutput(ProgressObserver* observer = nullptr) : observer_(observer) {}

  // Raises ECancelled when a write that waits on a full pipe is interrupted and the observer
  // asks to stop; EWriteError "Stream write error" when not every byte can be written.
  // Linux: a reader that has gone away ends the process with SIGPIPE, as for any filter.
  void Write(std::span<const std::uint8_t> bytes) override;

 private:
  ProgressObserver* observer_;
};

}  // namespace codec
