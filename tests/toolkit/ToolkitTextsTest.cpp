// The texts every toolkit forms alike: the error box's lines and the application title.
#include <gtest/gtest.h>

#include "toolkit/ToolkitTexts.h"
#include "toolkit/WorkState.h"

namespace {

TEST(ToolkitTexts, ApplicationTitleComesFromTheExecutablesName) {
  struct Case {
    std::u16string exe;
    std::u16string_view separators;
    std::u16string title;
  };
  const Case cases[] = {
      {u"C:\\Program Files\\MYAPP.EXE", u"\\:", u"Myapp"},
      {u"C:ZLIBCOMPRESS.EXE", u"\\:", u"Zlibcompress"},
      {u"/usr/local/bin/zlibcompress", u"/", u"zlibcompress"},  // the first is kept as it is
      {u"/opt/my.app/ZlibCompress.bin.old", u"/", u"Zlibcompress"},
      {u"tOOL", u"/", u"tool"},
  };
  for (const auto& c : cases) EXPECT_EQ(toolkit::ApplicationTitle(c.exe, c.separators), c.title);
}

// Messages and Linux file names: every byte string reads as a text that gives the same bytes
// back, a name in a legacy encoding included.
TEST(ToolkitTexts, Utf8ReadsAsUtf16AndBack) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"data error", u"data error"},
      {"R\xC3\xA9sum\xC3\xA9", u"R\u00e9sum\u00e9"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65e5\u672c"},
      {"\xF0\x9F\x93\x81", u"\U0001F4C1"},                // beyond 16 bits: a surrogate pair
      {"caf\xE9.txt", u"caf\xDCE9.txt"},                  // Latin-1: a byte that starts nothing
      {"\xC3", u"\xDCC3"},                                // a character cut short
      {"\xC0\xAF", u"\xDCC0\xDCAF"},                      // an overlong form
      {"\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},  // past U+10FFFF
  };
  for (const auto& [utf8, utf16] : cases) {
    EXPECT_EQ(toolkit::FromUtf8(utf8), utf16) << utf8;
    EXPECT_EQ(toolkit::ToUtf8(utf16), utf8) << utf8;
  }
  // Other lone surrogates have no bytes to stand for.
  for (const std::u16string text : {u"a\xD800", u"\xDC7F",
                                    u"\xDFFF"
                                    u"b"}) {
    EXPECT_EQ(toolkit::ToUtf8(text), std::nullopt);
  }
}

// The error box's lines on Windows: at blanks where they can, inside a long name where they
// must, with every character kept. Here each code unit is one unit wide, "W" three.
TEST(ToolkitTexts, BreakLinesWrapsAtBlanksAndInsideLongNames) {
  const auto width = [](std::u16string_view piece) {
    int units = 0;
    for (const char16_t c : piece) units += c == u'W' ? 3 : 1;
    return units;
  };
  struct Case {
    std::u16string text;
    int maxWidth;
    std::u16string lines;
  };
  const Case cases[] = {
      {u"Cannot open file", 16, u"Cannot open file"},
      {u"Cannot open file", 15, u"Cannot open \nfile"},
      {u"data error. File not found.", 12, u"data error. \nFile not \nfound."},
      // A name wider than a line: on a line of its own, cut where the line is full.
      {u"Cannot open \"C:\\folder\\report.txt\". Not found.", 12,
       u"Cannot open \n\"C:\\folder\\r\neport.txt\". \nNot found."},
      {u"abcdefghij", 4, u"abcd\nefgh\nij"},
      {u"aWWb", 2, u"a\nW\nW\nb"},                    // a character too wide: a line of its own
      {u"ab\U0001F4C1cd", 3, u"ab\n\U0001F4C1c\nd"},  // the pair stays whole
      {u"first line\nsecond", 6, u"first \nline\nsecond"},  // its own breaks kept
      {u"a  b ", 2, u"a  \nb "},
      {u"", 5, u""},
  };
  for (const auto& c : cases) {
    const std::u16string lines = toolkit::BreakLines(c.text, c.maxWidth, width);
    EXPECT_EQ(lines, c.lines) << c.maxWidth;
  }
  // A long path at a realistic width: every line fits, and the breaks taken out give the text.
  const std::u16string path = u"Cannot open file \"Z:\\tmp\\" + std::u16string(240, u'n') + u"\\" +
                              std::u16string(200, u'W') + u".zip\". File not found.";
  const std::u16string lines = toolkit::BreakLines(path, 90, width);
  std::u16string joined;
  std::size_t start = 0;
  for (std::size_t end; (end = lines.find(u'\n', start)) != std::u16string::npos; start = end + 1) {
    EXPECT_LE(width(std::u16string_view(lines).substr(start, end - start)), 90);
    joined += lines.substr(start, end - start);
  }
  joined += lines.substr(start);
  EXPECT_EQ(joined, path);
}

// The progress figures: the bytes read and their speed, and for a restore the bytes written
// and theirs first, which is how fast a restore of zeros really goes.
TEST(ToolkitTexts, ProgressDetailsTellTheRestoredBytesOfARestore) {
  const struct {
    std::int64_t done, total, restored;
    double seconds;
    std::u16string text;
  } cases[] = {
      {5'000'000, 6'600'000, -1, 2.0, u"5.0 MB of 6.6 MB, 2.5 MB/s"},
      {5'000'000, 6'600'000, 5'000'000'000, 5.0,
       u"5.00 GB restored, 1.00 GB/s (5.0 MB of 6.6 MB read)"},
      {0, 6'600'000, 0, 0.0, u"0 kB restored (0 kB of 6.6 MB read)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toolkit::ProgressDetails(c.done, c.total, std::chrono::duration<double>(c.seconds),
                                       c.restored),
              c.text);
  }
}

}  // namespace
