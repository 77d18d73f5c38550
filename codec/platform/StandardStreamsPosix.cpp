#include <unistd.h>

#include <cerrno>

#include "codec/Errors.h"
#include "codec/StandardStreams.h"

namespace codec {
namespace {

void StopIfAsked(ProgressObserver* observer) {
  if (observer != nullptr && observer->StopRequested()) throw ECancelled();
}

}  // namespace

std::size_t StandardInput::Read(std::span<std::uint8_t> into) {
  for (;;) {
    StopIfAsked(observer_);
    const ssize_t got = ::read(STDIN_FILENO, into.data(), into.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    // EINTR: a signal came while the read waited; the loop asks the observer again.
    if (errno != EINTR) throw EReadError();
  }
}

void StandardOutput::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    StopIfAsked(observer_);
    const ssize_t put = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) throw EWriteError(SystemFailure("", errno));
    if (put == 0) throw EWriteError();
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
}

}  // namespace codec
