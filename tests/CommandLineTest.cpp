// The command line: nothing, one name (exactly as typed), --help, --version, and the usage
// errors; on Linux also through the real program, with no display to show a window on.
#include <gtest/gtest.h>

#include <algorithm>

#include "window/CommandLine.h"
#ifndef _WIN32
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "tests/TestSupport.h"
#endif

namespace {

using window::CommandLine;

struct Case {
  const char* name;
  std::vector<std::u16string> arguments;
  CommandLine::Action action;
  std::u16string fileName = u"";
  std::string error = "";
};

const Case kCases[] = {
    {"nothing", {}, CommandLine::Action::kRun},
    {"one_name", {u"report.txt"}, CommandLine::Action::kRun, u"report.txt"},
    {"name_kept_exactly", {u" my report.txt "}, CommandLine::Action::kRun, u" my report.txt "},
    {"dash_alone_is_a_name", {u"-"}, CommandLine::Action::kRun, u"-"},
    {"double_dash_ends_options", {u"--", u"-notes"}, CommandLine::Action::kRun, u"-notes"},
    {"help", {u"--help"}, CommandLine::Action::kHelp},
    {"help_wins_over_a_name", {u"x", u"--help"}, CommandLine::Action::kHelp},
    {"version", {u"--version"}, CommandLine::Action::kVersion},
    {"unknown_option",
     {u"-v"},
     CommandLine::Action::kUsageError,
     u"",
     "zlibcompress: unknown option '-v' (try --help)"},
    {"unknown_long_option",
     {u"--level=9"},
     CommandLine::Action::kUsageError,
     u"",
     "zlibcompress: unknown option '--level=9' (try --help)"},
    {"two_names",
     {u"a", u"b"},
     CommandLine::Action::kUsageError,
     u"",
     "zlibcompress: one file name at most (try --help)"},
};

TEST(CommandLine, Table) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const CommandLine parsed = window::ParseCommandLine(c.arguments);
    EXPECT_EQ(parsed.action, c.action);
    EXPECT_EQ(parsed.fileName, c.fileName);
    EXPECT_EQ(parsed.error, c.error);
  }
  EXPECT_EQ(window::VersionText(), "zlibcompress " ZLIBCOMPRESS_VERSION "\n");
}

#ifndef _WIN32
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the real program with `arguments` and no display at all.
Ran RunProgram(const std::string& arguments) {
  testing_support::TempDir dir;
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                              std::string(ZLIBCOMPRESS_PROGRAM) + "' " + arguments + " >'" +
                              (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
  const int status = std::system(command.c_str());
  const auto text = [](const testing_support::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          text(testing_support::ReadFile(dir / "out")),
          text(testing_support::ReadFile(dir / "err"))};
}

TEST(CommandLine, TheRealProgramAnswersWithoutADisplay) {
  const Ran help = RunProgram("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, window::HelpText());
  const Ran version = RunProgram("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "zlibcompress " ZLIBCOMPRESS_VERSION "\n");
  for (const char* wrong : {"--bogus", "one two"}) {
    const Ran ran = RunProgram(wrong);
    EXPECT_EQ(ran.status, 2) << wrong;
    EXPECT_TRUE(ran.out.empty()) << wrong;
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
  }
  // A name and no display: the window cannot be shown, and says why.
  const Ran noDisplay = RunProgram("report.txt");
  EXPECT_EQ(noDisplay.status, 1);
}
#endif

}  // namespace
