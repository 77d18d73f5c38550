#include <sched.h>
#include <stdlib.h>

#include <cerrno>

#include <algorithm>
#include <memory>
#include <thread>

#include "codec/platform/Processors.h"

namespace codec {

unsigned UsableProcessors() noexcept {
  const unsigned online = std::max(1u, std::thread::hardware_concurrency());
  // A mask sized for the processors online, grown where the kernel's is larger.
  for (unsigned size = std::max(online, 1024u); size <= (1u << 16); size *= 2) {
    cpu_set_t* const mask = CPU_ALLOC(size);
    if (mask == nullptr) return online;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    const bool known = ::sched_getaffinity(0, bytes, mask) == 0;
    const int count = known ? CPU_COUNT_S(bytes, mask) : 0;
    CPU_FREE(mask);
    if (known) return count > 0 ? static_cast<unsigned>(count) : online;
    if (errno != EINVAL) return online;
  }
  return online;
}

unsigned IdleProcessors() noexcept {
  const unsigned usable = UsableProcessors();
  double load = 0;
  if (::getloadavg(&load, 1) != 1) return usable;
  const double online = std::max(1u, std::thread::hardware_concurrency());
  if (load >= online) return 0;
  return std::min(usable, static_cast<unsigned>(online - load));
}

}  // namespace codec
