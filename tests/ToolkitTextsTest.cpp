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
  for (const auto& [message, shown] : cases) EXPECT_TRUE(toolkit::ErrorBoxText(message) == shown);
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
  for (const auto& c : cases)
    EXPECT_TRUE(toolkit::ApplicationTitle(c.exe, c.separators) == c.title);
}

}  // namespace
