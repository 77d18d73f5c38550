// The command line's progress line: what it says, and that it fits the terminal's width (one
// column short of it, so that nothing wraps and a carriage return reaches its start).
#include "faces/ProgressLine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using faces::ProgressLine;
using faces::TerminalWidth;

const std::string kDetails = "251.9 MB of 1.47 GB, 81.4 MB/s";
const std::string kLeft = "About 15 s left";

TEST(ProgressLine, SaysWhichFileOnlyAmongSeveralAndTheTimeLeftMidLine) {
  struct Case {
    const char* name;
    std::size_t index, count;
    std::string timeLeft;
    std::string line;
  } const cases[] = {
      {"one_file", 0, 1, kLeft, "zlibcompress: big.bin: " + kDetails + ", about 15 s left"},
      {"several", 1, 3, kLeft,
       "zlibcompress: file 2 of 3, big.bin: " + kDetails + ", about 15 s left"},
      {"no_time_left_yet", 0, 1, "", "zlibcompress: big.bin: " + kDetails},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProgressLine(c.index, c.count, "big.bin", kDetails, c.timeLeft, 0), c.line);
    EXPECT_EQ(ProgressLine(c.index, c.count, "big.bin", kDetails, c.timeLeft, 100), c.line)
        << "short enough for 100 columns as it is";
  }
}

TEST(ProgressLine, FitsTheWidthByTheNamesMiddleThenTheTimeLeftThenTheEnd) {
  const std::string longName =
      "C:\\Users\\someone\\Downloads\\a-very-long-folder-name\\big1400.bin";
  std::string accents;  // 30 characters of two bytes each
  for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";
  const auto repeat = [](const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  struct Case {
    const char* name;
    std::size_t count;
    std::string fileName;
    std::size_t columns;
    std::string line;
  } const cases[] = {
      // 79 columns: the name loses its middle, both ends stay.
      {"eighty_columns", 1, longName, 80,
       "zlibcompress: C:\\User...00.bin: " + kDetails + ", about 15 s left"},
      // Characters, not bytes: each accented letter is one column.
      {"characters_not_bytes", 1, accents, 80,
       "zlibcompress: " + repeat("\xC3\xA9", 7) + "..." + repeat("\xC3\xA9", 6) + ": " + kDetails +
           ", about 15 s left"},
      // No room for the time left beside three characters at each end of the name: it goes.
      {"time_left_goes", 2, longName, 80,
       "zlibcompress: file 1 of 2, C:\\Users\\...1400.bin: " + kDetails},
      // Narrower still: the end of the line is cut.
      {"end_cut", 2, longName, 40, "zlibcompress: file 1 of 2, C:\\Users\\som"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = ProgressLine(0, c.count, c.fileName, kDetails, kLeft, c.columns);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(TerminalWidth(line), c.columns - 1) << "as wide as fits";
  }
}

}  // namespace
