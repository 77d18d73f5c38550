#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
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

namespace {

// The threads runnable at this moment, every process's, this one among them: the fourth field
// of /proc/loadavg ("4/1234"). Not the averages beside it, which hold this process's own
// threads of the last minute (a batch's file before this one, a compress just done).
std::optional<unsigned> RunnableNow() noexcept {
  const int descriptor = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  char text[128];
  const ssize_t got = ::read(descriptor, text, sizeof text - 1);
  ::close(descriptor);
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  unsigned runnable = 0;
  if (std::sscanf(text, "%*s %*s %*s %u/", &runnable) != 1) return std::nullopt;
  return runnable;
}

}  // namespace

unsigned IdleProcessors() noexcept {
  const unsigned usable = UsableProcessors();
  const unsigned online = std::max(1u, std::thread::hardware_concurrency());
  std::optional<unsigned> others = RunnableNow();
  if (others) {
    *others -= std::min(*others, 1u);  // this thread
  } else {
    double load = 0;
    if (::getloadavg(&load, 1) != 1) return usable;
    others = static_cast<unsigned>(load);
  }
  if (*others >= online) return 0;
  return std::min(usable, online - *others);
}

}  // namespace codec
