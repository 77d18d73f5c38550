// The texts every toolkit forms alike: the error box's period and the application title.
#include <gtest/gtest.h>

#include "toolkit/ToolkitTexts.h"

namespace {

TEST(ToolkitTexts, ErrorBoxAppendsAPeriodOnlyAfterCharactersAboveIt) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"data error", u"data error."},
      {u"Stream read error", u"Stream read error."},
      {u"Ends in a period.", u"Ends in a period."},
      {u"File missing!", u"File missing!"},
      {u"(none)", u"(none)"},
      {u"size 3", u"size 3."},  // '3' is above '.'
      {u"slash/", u"slash/."},  // '/' is the first character above '.'
      {u"dash-", u"dash-"},
      {u"", u""},
  };
  for (const auto& [message, shown] : cases) EXPECT_EQ(toolkit::ErrorBoxText(message), shown);
}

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

}  // namespace
