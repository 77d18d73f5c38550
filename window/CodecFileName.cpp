#include "window/CodecFileName.h"

namespace window {

codec::FileName CodecFileName(const toolkit::Text& name) {
  return codec::FileName(name);
}

}  // namespace window
