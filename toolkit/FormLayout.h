// The layout rules every toolkit applies to a form description alike.
#pragma once

#include <cmath>
#include <vector>

#include "toolkit/FormDescription.h"

namespace toolkit {

// `pixels` at 96 pixels per inch, at the screen's `scale` (its pixels per inch / 96), rounded
// to the nearest pixel.
inline int Scaled(int pixels, double scale) {
  return static_cast<int>(std::lround(pixels * scale));
}

// The controls that take focus, in their tab order (lowest tabOrder first).
std::vector<const ControlDescription*> InTabOrder(const FormDescription& description);

}  // namespace toolkit
