#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <thread>

#include "codec/platform/Processors.h"

namespace codec {

unsigned UsableProcessors() noexcept {
  const unsigned online = std::max(1u, std::thread::hardware_concurrency());
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) {
    return online;
  }
  // A process spread over several processor groups has a mask of its first group only.
  return std::max(1u, static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process))));
}

// Windows keeps no load average.
unsigned IdleProcessors() noexcept {
  return UsableProcessors();
}

}  // namespace codec
