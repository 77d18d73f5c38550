// The fixed description of the main window: every control's kind, place, size, text and tab
// order, and the handler each click calls. Written once, as data, for every toolkit to build.
#pragma once

#include "toolkit/FormDescription.h"

namespace window {

const toolkit::FormDescription& FCompressFileDescription();

}  // namespace window
