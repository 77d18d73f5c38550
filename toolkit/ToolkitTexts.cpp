#include "toolkit/ToolkitTexts.h"

#include <cwctype>

namespace toolkit {

Text ErrorBoxText(const Text& message) {
  if (!message.empty() && message.back() > u'.') return message + u".";
  return message;
}

Text ApplicationTitle(const Text& exeName, std::u16string_view separators) {
  const auto folderEnd = exeName.find_last_of(separators);
  Text title = folderEnd == Text::npos ? exeName : exeName.substr(folderEnd + 1);
  title = title.substr(0, title.find(u'.'));
  for (std::size_t i = 1; i < title.size(); ++i) {
    title[i] = static_cast<char16_t>(std::towlower(static_cast<wint_t>(title[i])));
  }
  return title;
}

}  // namespace toolkit
