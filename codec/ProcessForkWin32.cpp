// Windows has no fork(): no process is ever copied, so the hooks never run.
#include "codec/ProcessFork.h"

namespace codec {

void RunAroundFork(void (*)(), void (*)(), void (*)()) {}

}  // namespace codec
