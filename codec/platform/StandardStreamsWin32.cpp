#include <windows.h>

#include "codec/Errors.h"
#include "codec/StandardStreams.h"

namespace codec {
namespace {

void StopIfAsked(ProgressObserver* observer) {
  if (observer != nullptr && observer->StopRequested()) throw ECancelled();
}

// Reads and writes of at most this many bytes: a console takes no more in one call.
constexpr DWORD kLargestCall = 1 << 20;

}  // namespace

std::size_t StandardInput::Read(std::span<std::uint8_t> into) {
  StopIfAsked(observer_);
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) throw EReadError();
  DWORD got = 0;
  const DWORD size = into.size() < kLargestCall ? static_cast<DWORD>(into.size()) : kLargestCall;
  if (!::ReadFile(input, into.data(), size, &got, nullptr)) {
    // The writer closed its end of the pipe: that is the end of the data.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    throw EReadError();
  }
  StopIfAsked(observer_);
  return got;
}

void StandardOutput::Write(std::span<const std::uint8_t> bytes) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) throw EWriteError();
  while (!bytes.empty()) {
    StopIfAsked(observer_);
    DWORD put = 0;
    const DWORD size =
        bytes.size() < kLargestCall ? static_cast<DWORD>(bytes.size()) : kLargestCall;
    if (!::WriteFile(output, bytes.data(), size, &put, nullptr)) {
      throw EWriteError(SystemFailure("", static_cast<int>(::GetLastError())));
    }
    if (put == 0) throw EWriteError();
    bytes = bytes.subspan(put);
  }
}

}  // namespace codec
