#include <pthread.h>

#include "codec/ProcessFork.h"

namespace codec {

void RunAroundFork(void (*prepare)(), void (*parent)(), void (*child)()) {
  ::pthread_atfork(prepare, parent, child);
}

}  // namespace codec
