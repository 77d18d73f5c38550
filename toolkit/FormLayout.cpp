#include "toolkit/FormLayout.h"

#include <algorithm>

namespace toolkit {

std::vector<const ControlDescription*> InTabOrder(const FormDescription& description) {
  std::vector<const ControlDescription*> tabbing;
  for (const auto& control : description.controls) {
    if (control.tabOrder >= 0) tabbing.push_back(&control);
  }
  std::stable_sort(tabbing.begin(), tabbing.end(),
                   [](const auto* a, const auto* b) { return a->tabOrder < b->tabOrder; });
  return tabbing;
}

}  // namespace toolkit
