#include "toolkit/VerbNames.h"

#include <algorithm>

namespace toolkit {

void RequirePlainVerbName(const std::string& verb) {
  const bool plain = !verb.empty() && std::all_of(verb.begin(), verb.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!plain) throw std::invalid_argument("A verb's name is letters, digits and '-': " + verb);
}

}  // namespace toolkit
