#include "toolkit/WorkState.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "toolkit/ToolkitTexts.h"

namespace toolkit {
namespace {

// Before this much time the speed still swings with the first reads and the disk's cache;
// a time left computed from it would jump about.
constexpr double kSteadyAfterSeconds = 3.0;

std::string Bytes(double bytes) {
  char text[32];
  if (bytes < 1e6) {
    std::snprintf(text, sizeof text, "%.0f kB", bytes / 1e3);
  } else if (bytes < 1e9) {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
  }
  return text;
}

}  // namespace

int ProgressStep(std::int64_t done, std::int64_t total) {
  if (total <= 0) return 0;
  const double share = static_cast<double>(done) / static_cast<double>(total);
  return static_cast<int>(std::lround(std::clamp(share, 0.0, 1.0) * kProgressSteps));
}

Text ProgressDetails(std::int64_t done, std::int64_t total, std::chrono::duration<double> elapsed,
                     std::int64_t restored) {
  std::string text = Bytes(static_cast<double>(done)) + " of " + Bytes(static_cast<double>(total));
  if (restored >= 0) {
    std::string written = Bytes(static_cast<double>(restored)) + " restored";
    if (elapsed.count() > 0 && restored > 0) {
      written += ", " + Bytes(static_cast<double>(restored) / elapsed.count()) + "/s";
    }
    return FromUtf8(written + " (" + text + " read)");
  }
  if (elapsed.count() > 0 && done > 0) {
    text += ", " + Bytes(static_cast<double>(done) / elapsed.count()) + "/s";
  }
  return FromUtf8(text);
}

Text TimeLeftText(std::int64_t done, std::int64_t total, std::chrono::duration<double> elapsed) {
  if (elapsed.count() < kSteadyAfterSeconds || done <= 0 || total <= done) return {};
  const double seconds =
      static_cast<double>(total - done) * elapsed.count() / static_cast<double>(done);
  char text[48];
  // Rounded up to steps that a second's change in speed does not move.
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "About %.0f s left", std::ceil(seconds / 5) * 5);
  } else {
    std::snprintf(text, sizeof text, "About %.0f min left", std::ceil(seconds / 60));
  }
  return FromUtf8(text);
}

}  // namespace toolkit
