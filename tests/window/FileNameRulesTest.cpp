// The file-name rules, each a table of cases: the Windows separators the rules were written
// for ("\" and ":") and their Linux twins ("/").
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "window/FileNameRules.h"

namespace {

using namespace window;
using testing_support::Narrow;

constexpr std::u16string_view kWindows = u"\\:";
constexpr std::u16string_view kLinux = u"/";

struct Case {
  std::u16string_view separators;
  std::u16string input;
  std::u16string expected;
};

template <typename Rule>
void ExpectTable(const char* rule, Rule apply, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(apply(c.input, c.separators), c.expected)
        << rule << "(\"" << Narrow(c.input) << "\") with separators \"" << Narrow(c.separators)
        << "\"";
  }
}

TEST(FileNameRules, TrimBlanks) {
  ExpectTable("TrimBlanks", [](const auto& s, auto) { return TrimBlanks(s); },
              {{kLinux, u"  report.txt  ", u"report.txt"},
               {kLinux, u"\t\r\nname\x01\x1f ", u"name"},
               {kLinux, u"in ner", u"in ner"},
               {kLinux, u" \t \x7f ", u"\x7f"},  // DEL is above 32: kept
               {kLinux, u" \t\n ", u""},
               {kLinux, u"", u""},
               {kLinux, u"\u00a0x\u00a0", u"\u00a0x\u00a0"}});  // no-break space is not blank
}

TEST(FileNameRules, FolderPart) {
  ExpectTable("FolderPart", [](const auto& s, auto sep) { return FolderPart(s, sep); },
              {{kWindows, u"C:\\data\\report.txt", u"C:\\data\\"},
               {kWindows, u"C:report.txt", u"C:"},
               {kWindows, u"report.txt", u""},
               {kWindows, u"D:\\docs\\", u"D:\\docs\\"},
               {kWindows, u"/data/report.txt", u""},
               {kLinux, u"/data/report.txt", u"/data/"},
               {kLinux, u"C:\\data\\report.txt", u""},
               {kLinux, u"report.txt", u""},
               {kLinux, u"/", u"/"}});
}

TEST(FileNameRules, NamePart) {
  ExpectTable("NamePart", [](const auto& s, auto sep) { return NamePart(s, sep); },
              {{kWindows, u"C:\\data\\report.txt", u"report.txt"},
               {kWindows, u"C:report.txt", u"report.txt"},
               {kWindows, u"data.bin", u"data.bin"},
               {kWindows, u"D:\\docs\\", u""},
               {kLinux, u"/data/report.txt", u"report.txt"},
               {kLinux, u"data.bin", u"data.bin"},
               {kLinux, u"/docs/", u""}});
}

TEST(FileNameRules, ExtPart) {
  ExpectTable("ExtPart", [](const auto& s, auto sep) { return ExtPart(s, sep); },
              {{kWindows, u"report.txt.zip", u".zip"},
               {kWindows, u"archive.Zip", u".Zip"},
               {kWindows, u"C:\\data.old\\notes", u""},
               {kWindows, u"C:notes", u""},
               {kWindows, u"a.b.zip", u".zip"},
               {kWindows, u".zip", u".zip"},
               {kWindows, u"name.", u"."},
               {kWindows, u"noext", u""},
               {kLinux, u"/data.old/notes", u""},
               {kLinux, u"/data.old/notes.zip", u".zip"},
               {kLinux, u"C:\\data.old\\notes", u".old\\notes"}});
}

TEST(FileNameRules, AsciiUpper) {
  ExpectTable("AsciiUpper", [](const auto& s, auto) { return AsciiUpper(s); },
              {{kLinux, u"archive.Zip", u"ARCHIVE.ZIP"},
               {kLinux, u"c:\\data\\x1_y-z", u"C:\\DATA\\X1_Y-Z"},
               {kLinux, u"caf\u00e9 \u00fcber", u"CAF\u00e9 \u00fcBER"},
               {kLinux, u"", u""}});
}

TEST(FileNameRules, StripFileExt) {
  ExpectTable("StripFileExt", [](const auto& s, auto sep) { return StripFileExt(s, sep); },
              {{kWindows, u"report.txt.zip", u"report.txt"},
               {kWindows, u"REPORT.TXT.ZIP", u"REPORT.TXT"},
               {kWindows, u"archive.Zip", u"archive"},
               {kWindows, u"a.b.zip", u"a.b"},
               {kWindows, u"C:\\data.old\\notes", u"C:\\data.old\\notes"},
               {kWindows, u".zip", u""},
               {kLinux, u"/data.old/notes.zip", u"/data.old/notes"},
               {kLinux, u"/data.old/notes", u"/data.old/notes"}});
}

}  // namespace
