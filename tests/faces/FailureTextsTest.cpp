// The one place a failure becomes a face's text: each kind with its facts, and the period
// every face ends it with.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>

#include "codec/Errors.h"
#include "codec/platform/FileServices.h"
#include "faces/FailureTexts.h"

namespace {

using codec::FailureReason;

TEST(FailureTexts, APeriodOnlyAfterCharactersAboveIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"data error", "data error."},
      {"Stream read error", "Stream read error."},
      {"Ends in a period.", "Ends in a period."},
      {"File missing!", "File missing!"},
      {"(none)", "(none)"},
      {"size 3", "size 3."},  // '3' is above '.'
      {"slash/", "slash/."},  // '/' is the first character above '.'
      {"dash-", "dash-"},
      {"caf\xC3\xA9", "caf\xC3\xA9."},  // a letter beyond ASCII is above '.'
      {"", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(faces::WithPeriod(text), shown) << text;
}

TEST(FailureTexts, EachKindWithItsFactsReadsAsTheBoxHasAlwaysSaidIt) {
#ifdef _WIN32
  const int notFound = 2;  // ERROR_FILE_NOT_FOUND
  const std::string file = "C:\\data\\a b.txt";
#else
  const int notFound = ENOENT;
  const std::string file = "/data/a b.txt";
#endif
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string line;
  };
  const Case cases[] = {
      {"open, system error",
       [&] { throw codec::EFOpenError(codec::SystemFailure(file, notFound)); },
       "Cannot open file \"" + file + "\". " + codec::SystemErrorText(notFound) + "."},
      {"open, not a regular file",
       [&] { throw codec::EFOpenError(codec::FileFailure(FailureReason::kNotRegularFile, file)); },
       "Cannot open file \"" + file + "\". Not a regular file."},
      {"create, system error",
       [&] { throw codec::EFCreateError(codec::SystemFailure(file, notFound)); },
       "Cannot create file \"" + file + "\". " + codec::SystemErrorText(notFound) + "."},
      {"create, the source itself",
       [&] { throw codec::EFCreateError(codec::FileFailure(FailureReason::kSourceItself, file)); },
       "Cannot create file \"" + file + "\". It is the source file itself."},
      {"read", [] { throw codec::EReadError(); }, "Stream read error."},
      {"write", [] { throw codec::EWriteError(); }, "Stream write error."},
      {"memory", [] { throw codec::EOutOfMemory(); }, "Out of memory."},
      {"cancel", [] { throw codec::ECancelled(); }, "Cancelled by the user."},
      {"inflate, data error",
       [] { throw codec::EZDecompressionError(codec::ZlibFailure(Z_DATA_ERROR)); }, "data error."},
      {"inflate, dictionary",
       [] { throw codec::EZDecompressionError(codec::ZlibFailure(Z_NEED_DICT)); },
       "need dictionary."},
      {"inflate, cut short", [] { throw codec::EZDecompressionError(codec::UnexpectedEnd()); },
       "unexpected end of data."},
      {"deflate, buffer", [] { throw codec::EZCompressionError(codec::ZlibFailure(Z_BUF_ERROR)); },
       "buffer error."},
      {"another exception", [] { throw std::runtime_error("no bytes for that name"); },
       "no bytes for that name."},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << c.name << ": nothing raised";
    } catch (const std::exception& e) {
      EXPECT_EQ(faces::FailureLine(e), c.line) << c.name;
    }
  }
}

}  // namespace
