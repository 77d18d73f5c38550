#include "codec/Errors.h"

#include <array>

namespace codec {

std::string ZlibCodeText(int code) {
  // Indexed by 2 - code, so Z_NEED_DICT (2) comes first and the unused -7 last.
  static constexpr std::array<const char*, 10> kTexts = {"need dictionary",
                                                         "stream end",
                                                         "",
                                                         "file error",
                                                         "stream error",
                                                         "data error",
                                                         "insufficient memory",
                                                         "buffer error",
                                                         "incompatible version",
                                                         ""};
  const int index = 2 - code;
  if (index < 0 || index >= static_cast<int>(kTexts.size())) return {};
  return kTexts[static_cast<std::size_t>(index)];
}

}  // namespace codec
