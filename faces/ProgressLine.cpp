#include "faces/ProgressLine.h"

#include <string_view>

namespace faces {
namespace {

// A name keeps at least this many characters either side of the "..." that stands for its
// middle; below that, the time left goes first.
constexpr std::size_t kNameEnds = 3;
constexpr std::string_view kElided = "...";

bool StartsCharacter(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// The first `n` characters of `text`.
std::string Head(const std::string& text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    if (StartsCharacter(text[at]) && seen++ == n) break;
  }
  return text.substr(0, at);
}

// The last `n` characters of `text`.
std::string Tail(const std::string& text, std::size_t n) {
  std::size_t at = text.size();
  for (std::size_t seen = 0; at > 0 && seen < n;) {
    --at;
    if (StartsCharacter(text[at])) ++seen;
  }
  return text.substr(at);
}

}  // namespace

std::size_t TerminalWidth(const std::string& text) {
  std::size_t width = 0;
  for (const char c : text) width += StartsCharacter(c) ? 1 : 0;
  return width;
}

std::string ProgressLine(std::size_t index, std::size_t count, const std::string& name,
                         const std::string& details, const std::string& timeLeft,
                         std::size_t columns) {
  std::string before = "zlibcompress: ";
  if (count > 1) {
    before += "file " + std::to_string(index + 1) + " of " + std::to_string(count) + ", ";
  }
  std::string left = timeLeft;
  // The dialog's text begins a sentence; here it follows a comma.
  if (!left.empty() && left[0] >= 'A' && left[0] <= 'Z') left[0] = static_cast<char>(left[0] + 32);
  const auto compose = [&](const std::string& shownName, bool withLeft) {
    return before + shownName + ": " + details + (withLeft && !left.empty() ? ", " + left : "");
  };
  std::string line = compose(name, true);
  if (columns == 0) return line;
  const std::size_t limit = columns - 1;
  if (TerminalWidth(line) <= limit) return line;
  const std::size_t nameWidth = TerminalWidth(name);
  for (const bool withLeft : {true, false}) {
    const std::size_t others = TerminalWidth(compose("", withLeft));
    if (others + 2 * kNameEnds + kElided.size() > limit) continue;
    const std::size_t room = limit - others;
    if (nameWidth <= room) return compose(name, withLeft);
    const std::size_t kept = room - kElided.size();
    return compose(Head(name, kept - kept / 2) + std::string(kElided) + Tail(name, kept / 2),
                   withLeft);
  }
  return Head(compose(name, false), limit);
}

}  // namespace faces
