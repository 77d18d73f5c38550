// A count with its noun, in the singular for exactly one: "1 byte", "0 bytes", "2 flush
// points". Every line the faces print counts through this one, so that none says "1 bytes".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace faces {

inline std::string Counted(std::int64_t number, std::string_view thing = "byte") {
  std::string text = std::to_string(number) + " ";
  text += thing;
  if (number != 1) text += 's';
  return text;
}

}  // namespace faces
