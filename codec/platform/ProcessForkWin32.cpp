// Windows has no fork(): no process is ever copied, so the hooks never run; and no signals
// to keep away from new threads (a console's Ctrl-C runs its handler on a thread of its own).
#include "codec/platform/ProcessFork.h"

namespace codec {

void StartWithoutSignals(const std::function<void()>& start) {
  start();
}

void RunAroundFork(void (*)(), void (*)(), void (*)()) {}

}  // namespace codec
