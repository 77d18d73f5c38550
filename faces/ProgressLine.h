// The command line's progress line on a terminal: what it says and how it fits the width.
#pragma once

#include <cstddef>
#include <string>

namespace faces {

// The line for file `index` (from 0) of `count`, named `name`, with the figures `details`
// ("12.3 MB of 45.6 MB, 80.1 MB/s") and `timeLeft` ("About 40 s left", or empty), all UTF-8:
//   "zlibcompress: NAME: DETAILS, about 40 s left"
// with "file 2 of 3, " before the name when there are several files, the time left in lower
// case mid-line. On a terminal `columns` wide (0: unknown, no limit) it takes at most
// columns - 1 of them, so that the terminal never wraps it and a carriage return goes back to
// its start: a long name loses its middle to "...", then the time left goes, then the end of
// the line. Counts a column per character (code point).
std::string ProgressLine(std::size_t index, std::size_t count, const std::string& name,
                         const std::string& details, const std::string& timeLeft,
                         std::size_t columns);

// The columns `text` (UTF-8) takes by the rule above: one per character.
std::size_t TerminalWidth(const std::string& text);

}  // namespace faces
