// The command line: names for the window (exactly as typed), --help, --version, the commands
// on files (for a terminal and, with --gui, for the desktop's verbs), and the usage errors; on
// Linux also through the real program, with no display to show a window on.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <optional>

#include "faces/CommandLine.h"
#ifndef _WIN32
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/TestSupport.h"
#endif

namespace {

using faces::CommandLine;

struct Case {
  const char* name;
  std::vector<std::u16string> arguments;
  CommandLine::Action action;
  std::vector<std::u16string> fileNames = {};
};

const Case kCases[] = {
    {"nothing", {}, CommandLine::Action::kRun},
    {"one_name", {u"report.txt"}, CommandLine::Action::kRun, {u"report.txt"}},
    {"name_kept_exactly", {u" my report.txt "}, CommandLine::Action::kRun, {u" my report.txt "}},
    {"dash_alone_is_a_name", {u"-"}, CommandLine::Action::kRun, {u"-"}},
    {"double_dash_ends_options", {u"--", u"-notes"}, CommandLine::Action::kRun, {u"-notes"}},
    // As "Send to" and a drop on the program's icon pass several files.
    {"several_names_in_order",
     {u"b.txt", u"a b.txt", u"--", u"-c"},
     CommandLine::Action::kRun,
     {u"b.txt", u"a b.txt", u"-c"}},
    {"help", {u"--help"}, CommandLine::Action::kHelp},
    {"help_wins_over_a_name", {u"x", u"--help"}, CommandLine::Action::kHelp},
#ifdef _WIN32
    // Every Windows console program's help; after "--" a name as any other.
    {"slash_question_mark_is_help", {u"a", u"/?"}, CommandLine::Action::kHelp},
    {"slash_question_mark_after_double_dash", {u"--", u"/?"}, CommandLine::Action::kRun, {u"/?"}},
#else
    {"slash_question_mark_is_a_name", {u"/?"}, CommandLine::Action::kRun, {u"/?"}},
#endif
    {"version", {u"--version"}, CommandLine::Action::kVersion},
    {"help_after_a_command", {u"--compress", u"a", u"--help"}, CommandLine::Action::kHelp},
    {"info", {u"--info", u"a.zip", u"b"}, CommandLine::Action::kInfo, {u"a.zip", u"b"}},
    {"info_json", {u"a", u"--json", u"--info"}, CommandLine::Action::kInfo, {u"a"}},
};

// The usage errors: each refused in one line, `zlibcompress: WHAT (try --help)`, with no name
// taken.
struct UsageErrorCase {
  const char* name;
  std::vector<std::u16string> arguments;
  std::string what;
};

const UsageErrorCase kUsageErrors[] = {
    {"unknown_option", {u"-v"}, "unknown option '-v'"},
    {"unknown_long_option", {u"--fast"}, "unknown option '--fast'"},
    {"level_without_command", {u"--level", u"max", u"a"}, "--level goes with --compress"},
    {"stdout_without_command",
     {u"--stdout", u"a"},
     "--stdout goes with --compress or --uncompress"},
    {"unknown_level", {u"--compress", u"--level", u"10", u"a"}, "unknown level '10'"},
    {"offset_not_a_number", {u"--test", u"--offset", u"12k", u"a"}, "bad offset '12k'"},
    {"offset_with_scan",
     {u"--scan", u"--offset", u"0x10", u"a"},
     "--offset goes with --uncompress, --test, --extract and --like"},
    {"output_with_two_names",
     {u"--uncompress", u"-o", u"x", u"a", u"b"},
     "--output takes one file name"},
    {"output_with_stdout",
     {u"--compress", u"--stdout", u"--output", u"x", u"a"},
     "--output writes a file, so takes no --stdout or '-'"},
    {"extract_output_needs_an_offset",
     {u"--extract", u"-o", u"x", u"a"},
     "--extract --output takes --offset (one stream)"},
    {"zlib_settings_need_zlib",
     {u"--compress", u"--mem-level", u"9", u"a"},
     "--mem-level, --window-bits and --strategy go with --zlib"},
    {"window_bits_out_of_range",
     {u"--compress", u"--zlib", u"--window-bits", u"8", u"a"},
     "--window-bits needs 9 to 15"},
    {"json_with_test", {u"--test", u"--json", u"a"}, "--json goes with --scan or --info"},
    {"all_with_test", {u"--test", u"--all", u"a"}, "--all goes with --scan"},
    {"scan_of_standard_input",
     {u"--scan", u"-"},
     "--scan and --extract read files only, so take no --stdout or '-'"},
    {"level_is_exact", {u"--compress", u"--level=Max", u"a"}, "unknown level 'Max'"},
    {"level_needs_a_value",
     {u"--compress", u"a", u"--level"},
     "--level needs fastest, default or max"},
    {"level_with_uncompress",
     {u"--uncompress", u"--level", u"max", u"a"},
     "--level goes with --compress"},
    {"two_commands",
     {u"--compress", u"--test", u"a"},
     "one of --compress, --uncompress, --test, --scan and --extract at most"},
    {"command_without_a_name", {u"--compress"}, "no file named"},
    {"stdout_with_two_names",
     {u"--compress", u"--stdout", u"a", u"b"},
     "--stdout and '-' take one file name"},
    {"standard_input_among_names",
     {u"--uncompress", u"a", u"-"},
     "--stdout and '-' take one file name"},
    {"test_with_stdout",
     {u"--test", u"--stdout", u"a"},
     "--test writes nothing, so takes no --stdout"},
    {"gui_without_command", {u"--gui", u"a"}, "--gui goes with --compress or --uncompress"},
    {"gui_with_test",
     {u"--gui", u"--test", u"a.zip"},
     "--gui goes with --compress or --uncompress"},
    {"gui_with_stdout",
     {u"--gui", u"--compress", u"--stdout", u"a"},
     "--gui writes files, so takes no --stdout or '-'"},
    {"gui_with_standard_input",
     {u"--gui", u"--uncompress", u"-"},
     "--gui writes files, so takes no --stdout or '-'"},
    {"info_of_standard_input",
     {u"--info", u"a.zip", u"-"},
     "--info reads files only, so takes no '-'"},
    {"info_without_file", {u"--info", u"--json"}, "no file named"},
    {"info_with_a_command", {u"--info", u"--test", u"a"}, "--info goes with no other command"},
    {"info_with_stdout", {u"--info", u"--stdout", u"a"}, "--info takes only --json and --offset"},
    {"json_without_info", {u"--json", u"--test", u"a"}, "--json goes with --scan or --info"},
    {"force_without_command", {u"--force", u"a"}, "--force goes with --compress"},
    {"force_writing_files",
     {u"--compress", u"--force", u"a"},
     "--force goes with --compress to standard output"},
    {"force_with_uncompress",
     {u"--uncompress", u"--force", u"--stdout", u"a"},
     "--force goes with --compress to standard output"},
};

// The commands on files: what each option combination runs.
struct BatchCase {
  const char* name;
  std::vector<std::u16string> arguments;
  codec::Operation command;
  std::vector<std::u16string> fileNames;
  codec::TZCompressionLevel level;
  bool toStandardOutput = false;
  bool gui = false;    // --gui, as the desktop's verbs run it
  bool force = false;  // --force: compressed data even to a terminal
};

using codec::Operation;
using enum codec::TZCompressionLevel;

const BatchCase kBatchCases[] = {
    {"compress", {u"--compress", u"a", u"b"}, Operation::kCompress, {u"a", u"b"}, zcDefault},
    {"names_kept_exactly",
     {u"--compress", u" a ", u"b.ZIP"},
     Operation::kCompress,
     {u" a ", u"b.ZIP"},
     zcDefault},
    {"fastest_stores",
     {u"--compress", u"--level", u"fastest", u"a"},
     Operation::kCompress,
     {u"a"},
     zcNone},
    {"default", {u"--level=default", u"--compress", u"a"}, Operation::kCompress, {u"a"}, zcDefault},
    {"max", {u"a", u"--level", u"max", u"--compress"}, Operation::kCompress, {u"a"}, zcMax},
    {"last_level_wins",
     {u"--compress", u"--level=max", u"--level=fastest", u"a"},
     Operation::kCompress,
     {u"a"},
     zcNone},
    {"uncompress",
     {u"--uncompress", u"a.zip", u"b"},
     Operation::kUncompress,
     {u"a.zip", u"b"},
     zcDefault},
    {"test",
     {u"--test", u"a.zip", u"-", u"b.zip"},
     Operation::kTest,
     {u"a.zip", u"-", u"b.zip"},
     zcDefault},
    {"same_command_twice", {u"--test", u"--test", u"a"}, Operation::kTest, {u"a"}, zcDefault},
    {"stdout", {u"--compress", u"--stdout", u"a"}, Operation::kCompress, {u"a"}, zcDefault, true},
    {"standard_input_writes_standard_output",
     {u"--uncompress", u"-"},
     Operation::kUncompress,
     {u"-"},
     zcDefault,
     true},
    {"double_dash_ends_options",
     {u"--compress", u"--", u"--stdout", u"-x"},
     Operation::kCompress,
     {u"--stdout", u"-x"},
     zcDefault},
    // As the desktop's verbs run the program.
    {"gui_compress",
     {u"--gui", u"--compress", u"--level", u"max", u"C:\\a b.txt"},
     Operation::kCompress,
     {u"C:\\a b.txt"},
     zcMax,
     false,
     true},
    {"gui_uncompress_several",
     {u"--uncompress", u"a.zip", u"--gui", u"b.zip"},
     Operation::kUncompress,
     {u"a.zip", u"b.zip"},
     zcDefault,
     false,
     true},
    // A compressed result on standard output, even when that is a terminal.
    {"force",
     {u"--compress", u"--force", u"--stdout", u"a"},
     Operation::kCompress,
     {u"a"},
     zcDefault,
     true,
     false,
     true},
    {"force_from_standard_input",
     {u"--force", u"--compress", u"-"},
     Operation::kCompress,
     {u"-"},
     zcDefault,
     true,
     false,
     true},
};

TEST(CommandLine, Commands) {
  for (const auto& c : kBatchCases) {
    SCOPED_TRACE(c.name);
    const CommandLine parsed = faces::ParseCommandLine(c.arguments);
    EXPECT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.action, CommandLine::Action::kBatch);
    EXPECT_EQ(parsed.options.operation, c.command);
    EXPECT_EQ(parsed.options.level, c.level);
    EXPECT_EQ(parsed.options.toStandardOutput, c.toStandardOutput);
    EXPECT_EQ(parsed.fileNames, c.fileNames);
    EXPECT_EQ(parsed.gui, c.gui);
    EXPECT_EQ(parsed.force, c.force);
  }
}

TEST(CommandLine, JsonWithInfo) {
  EXPECT_TRUE(faces::ParseCommandLine({u"--info", u"--json", u"a"}).json);
  EXPECT_FALSE(faces::ParseCommandLine({u"--info", u"a"}).json);
}

// What a row's command line asks for: one of the codec's operations, or a tool.
enum class Asked { kCompress, kUncompress, kTest, kScan, kExtract };

struct StreamToolCase {
  const char* name;
  std::vector<std::u16string> arguments;
  Asked command;
  std::optional<std::int64_t> offset = std::nullopt;
  std::optional<std::u16string> output = std::nullopt;
  bool exactZlib = false;
  codec::ExactZlibSettings settings = {};
  bool all = false;
  bool json = false;
};

TEST(CommandLine, StreamToolOptions) {
  using BatchCommand = Asked;
  const StreamToolCase cases[] = {
      {"scan", {u"--scan", u"a"}, BatchCommand::kScan},
      {"scan_all_json",
       {u"--json", u"--scan", u"--all", u"a"},
       BatchCommand::kScan,
       {},
       {},
       false,
       {},
       true,
       true},
      {"extract", {u"--extract", u"a", u"b"}, BatchCommand::kExtract},
      {"offset_decimal",
       {u"--uncompress", u"--offset", u"6719", u"a"},
       BatchCommand::kUncompress,
       6719},
      {"offset_hex", {u"--test", u"--offset=0x1A3f", u"a"}, BatchCommand::kTest, 0x1a3f},
      {"extract_at_an_offset_named",
       {u"--extract", u"--offset", u"0", u"-o", u"x", u"a"},
       BatchCommand::kExtract,
       0,
       u"x"},
      {"output",
       {u"--uncompress", u"--output", u"object.raw", u".git/objects/ab/cd"},
       BatchCommand::kUncompress,
       {},
       u"object.raw"},
      {"zlib_defaults",
       {u"--compress", u"--zlib", u"a"},
       BatchCommand::kCompress,
       {},
       {},
       true,
       {Z_DEFAULT_COMPRESSION, 8, 15, 0}},
      {"zlib_named_level",
       {u"--compress", u"--zlib", u"--level", u"max", u"a"},
       BatchCommand::kCompress,
       {},
       {},
       true,
       {9, 8, 15, 0}},
      {"zlib_settings",
       {u"--compress", u"-3", u"--zlib", u"--mem-level", u"1", u"--window-bits=9", u"--strategy",
        u"rle", u"a"},
       BatchCommand::kCompress,
       {},
       {},
       true,
       {3, 1, 9, Z_RLE}},
      {"zlib_level_zero",
       {u"--compress", u"--zlib", u"--level", u"0", u"a"},
       BatchCommand::kCompress,
       {},
       {},
       true,
       {0, 8, 15, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandLine parsed = faces::ParseCommandLine(c.arguments);
    EXPECT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.action, CommandLine::Action::kBatch);
    const faces::StreamTool tool = c.command == Asked::kScan      ? faces::StreamTool::kScan
                                   : c.command == Asked::kExtract ? faces::StreamTool::kExtract
                                                                  : faces::StreamTool::kNone;
    EXPECT_EQ(parsed.tool, tool);
    if (tool == faces::StreamTool::kNone) {
      EXPECT_EQ(static_cast<int>(parsed.options.operation), static_cast<int>(c.command));
    }
    EXPECT_EQ(parsed.offset, c.offset);
    EXPECT_EQ(parsed.output, c.output);
    EXPECT_EQ(parsed.exactZlib, c.exactZlib);
    if (c.exactZlib) {
      EXPECT_EQ(parsed.zlibSettings.level, c.settings.level);
      EXPECT_EQ(parsed.zlibSettings.memLevel, c.settings.memLevel);
      EXPECT_EQ(parsed.zlibSettings.windowBits, c.settings.windowBits);
      EXPECT_EQ(parsed.zlibSettings.strategy, c.settings.strategy);
    }
    EXPECT_EQ(parsed.all, c.all);
    EXPECT_EQ(parsed.json, c.json);
  }
}

TEST(CommandLine, TerminalTextIsUtf8WithTheBytesOfNamesThatAreNot) {
  EXPECT_EQ(faces::TerminalText(u"r\u00e9sum\u00e9 \u20ac \U0001F600"),
            "r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(faces::TerminalText(std::u16string{u'a', 0xDCE9, u'b'}),
            "a\xE9"
            "b");
  EXPECT_EQ(faces::TerminalText(std::u16string{u'a', 0xD800, u'b', 0xDC00}),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(CommandLine, Table) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const CommandLine parsed = faces::ParseCommandLine(c.arguments);
    EXPECT_EQ(parsed.action, c.action);
    EXPECT_EQ(parsed.fileNames, c.fileNames);
    EXPECT_EQ(parsed.error, "");
  }
  EXPECT_EQ(faces::VersionText(), "zlibcompress " ZLIBCOMPRESS_VERSION "\n");
}

// Each program's help names it and offers only what it does: the console companion opens no
// window and shows no desktop's boxes.
TEST(CommandLine, UsageErrors) {
  for (const auto& c : kUsageErrors) {
    SCOPED_TRACE(c.name);
    const CommandLine parsed = faces::ParseCommandLine(c.arguments);
    EXPECT_EQ(parsed.action, CommandLine::Action::kUsageError);
    EXPECT_EQ(parsed.fileNames, std::vector<std::u16string>{});
    EXPECT_EQ(parsed.error, "zlibcompress: " + c.what + " (try --help)");
  }
}

TEST(CommandLine, EachProgramsHelpDescribesIt) {
  const std::string program = faces::HelpText();
  const std::string companion = faces::CompanionHelpText();
  EXPECT_TRUE(program.starts_with("Usage: zlibcompress [FILE...]\n"));
  EXPECT_NE(program.find("--gui"), std::string::npos);
  EXPECT_NE(program.find("opens the window"), std::string::npos);
  EXPECT_TRUE(companion.starts_with("Usage: zlibcompress-cli --compress"));
  for (const char* command : {"--uncompress", "--test"}) {
    EXPECT_NE(companion.find("zlibcompress-cli " + std::string(command)), std::string::npos);
  }
  EXPECT_EQ(companion.find("--gui"), std::string::npos);
  EXPECT_EQ(companion.find("Usage: zlibcompress "), std::string::npos);
  EXPECT_EQ(companion.find("       zlibcompress "), std::string::npos);
}

#ifndef _WIN32
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the real program with `arguments` and no display at all.
Ran RunProgram(const std::string& arguments, const std::string& display = "-u DISPLAY") {
  testing_support::TempDir dir;
  const std::string command = "env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + display + " '" +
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
  EXPECT_EQ(help.out, faces::HelpText());
  const Ran version = RunProgram("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "zlibcompress " ZLIBCOMPRESS_VERSION "\n");
  for (const char* wrong : {"--bogus", "--gui one"}) {
    const Ran ran = RunProgram(wrong);
    EXPECT_EQ(ran.status, 2) << wrong;
    EXPECT_TRUE(ran.out.empty()) << wrong;
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
  }
  // Names and no display, or one that is set but cannot be reached: the window (or a verb's
  // boxes) cannot be shown, and the program says why in one line.
  const std::pair<std::string, std::string> displays[] = {
      {"-u DISPLAY", "zlibcompress: no display to show its window on (DISPLAY is not set)\n"},
      {"DISPLAY=:4093", "zlibcompress: cannot open the display :4093 to show its window on\n"},
  };
  for (const char* arguments : {"report.txt", "a.txt b.txt", "--gui --compress report.txt"}) {
    for (const auto& [display, line] : displays) {
      const Ran noDisplay = RunProgram(arguments, display);
      EXPECT_EQ(noDisplay.status, 1) << arguments << ", " << display;
      EXPECT_EQ(noDisplay.err, line);
    }
  }
}
#endif

}  // namespace
