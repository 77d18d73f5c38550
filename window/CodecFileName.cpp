#include "window/CodecFileName.h"

#include <system_error>

#include "toolkit/ToolkitTexts.h"

namespace window {

codec::FileName CodecFileName(const toolkit::Text& name) {
#ifdef _WIN32
  return codec::FileName(name);
#else
  const auto bytes = toolkit::ToUtf8(name);
  if (!bytes.has_value()) {
    throw std::filesystem::filesystem_error("Cannot convert character sequence",
                                            std::make_error_code(std::errc::illegal_byte_sequence));
  }
  return codec::FileName(*bytes);
#endif
}

}  // namespace window
