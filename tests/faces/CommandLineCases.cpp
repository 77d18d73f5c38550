#include "tests/faces/CommandLineCases.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "codec/platform/FileServices.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace testing_support {
namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
constexpr int kNotFound = ERROR_FILE_NOT_FOUND;
#else
constexpr char kSeparator = '/';
constexpr int kNotFound = ENOENT;
#endif

using Output = CommandLineCase::Output;

// The line for a file the command cannot open, as the codec's text for a missing file says.
std::string MissingLine(const std::string& given, const std::string& name) {
  return "zlibcompress: " + given + ": Cannot open file \"%D" + name + "\". " +
         codec::SystemErrorText(kNotFound) + ".\n";
}

// `text` cut after each line break; a last line without one is kept as it is.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1);
    lines.push_back(text.substr(at, end + 1 - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace

const Bytes kPlainA = TextLike(150'000, 1);
const Bytes kPlainB = TextLike(3'000, 2);
const Bytes kBinary = Concat({kPlainA, {'\r', '\n', '\n', 0x1A, '\r'}, Random(20'000)});
const Bytes kOlder = {'o', 'l', 'd', '\n'};
const Bytes kStreamA = ZlibStream(kPlainA);
const Bytes kCutA(kStreamA.begin(), kStreamA.end() - 3);
// zlib restores it to 149,997 other bytes and fails on its Adler-32, at the stream's last byte:
// the command line says so after the failure.
const Bytes kDamagedA = [] {
  Bytes bytes = kStreamA;
  bytes[bytes.size() / 2] ^= 0xFF;
  return bytes;
}();

std::vector<CommandLineCase> CommandLineCases() {
  std::vector<CommandLineCase> cases;

  // Every file at each level the command line names, used exactly as given: blanks at a
  // name's start (and on Linux at its end), a name with .zip, which gets .zip again, on Linux
  // a Latin-1 name, its bytes and not UTF-8; an older destination replaced.
#ifdef _WIN32
  const std::vector<std::pair<std::string, Bytes>> sources = {{"a.txt", kPlainA}, {" b", kPlainB}};
#else
  const std::vector<std::pair<std::string, Bytes>> sources = {
      {"a.txt", kPlainA}, {" b ", kPlainB}, {"b.zip", kPlainB}, {"caf\xE9", kPlainA}};
#endif
  for (const CommandLineLevel& level : CommandLineLevels()) {
    CommandLineCase c{.name =
                          "compress_at_level_" + (level.option.empty() ? "none" : level.option)};
    c.files = sources;
    c.files.push_back({"a.txt.zip", kOlder});
#ifndef _WIN32
    c.files.push_back({"b.zip.zip", kOlder});
#endif
    c.arguments = {"--compress"};
    if (!level.option.empty()) c.arguments.insert(c.arguments.end(), {"--level", level.option});
    for (const auto& [name, plain] : sources) {
      c.arguments.push_back(name);
      c.after.push_back({name, plain});
      c.compressedAfter.push_back({name + ".zip", plain});
    }
    c.zipFlags = level.flags;
    cases.push_back(std::move(c));
  }

  cases.push_back({.name = "uncompress_by_the_naming_rule",
                   .files = {{"a.txt.zip", ZlibStream(kPlainA, 9)},
                             {"a.txt", kOlder},
                             {"b.ZIP", ZlibStream(kPlainB, 0)},
                             {"c.zip", ZlibStream(kPlainB, 1)}},  // named without .zip
                   .arguments = {"--uncompress", "a.txt.zip", "b.ZIP", "c"},
                   .after = {{"a.txt", kPlainA},
                             {"a.txt.zip", ZlibStream(kPlainA, 9)},
                             {"b", kPlainB},
                             {"b.ZIP", ZlibStream(kPlainB, 0)},
                             {"c", kPlainB},
                             {"c.zip", ZlibStream(kPlainB, 1)}}});

  // Several files with some failing: one line each on standard error, in order, naming the
  // file as given with the error box's text; the others still done; status 1; nothing harmed.
  cases.push_back(
      {.name = "compress_a_missing_file",
       .files = {{"a", kPlainA}, {"a.zip", kOlder}},
       .arguments = {"--compress", "missing", "a", "also-missing"},
       .status = 1,
       .errLines = {MissingLine("missing", "missing"), MissingLine("also-missing", "also-missing")},
       .after = {{"a", kPlainA}},
       .compressedAfter = {{"a.zip", kPlainA}}});
  cases.push_back({.name = "uncompress_damaged_and_cut",
                   .files = {{"bad.zip", kDamagedA},
                             {"bad", kOlder},
                             {"good.zip", kStreamA},
                             {"cut.zip", kCutA}},
                   .arguments = {"--uncompress", "bad.zip", "good", "cut.zip"},
                   .status = 1,
                   .errLines = {"zlibcompress: bad.zip: data error. (wrong Adler-32 at byte 23791, "
                                "after 149997 bytes restored)\n",
                                "zlibcompress: cut.zip: unexpected end of data. (cut short after "
                                "150000 bytes restored)\n"},
                   .after = {{"bad", kOlder},
                             {"bad.zip", kDamagedA},
                             {"cut.zip", kCutA},
                             {"good", kPlainA},
                             {"good.zip", kStreamA}}});
  cases.push_back(
      {.name = "test_intact_cut_damaged",
       .files =
           {{"good.zip", kStreamA}, {"cut.zip", kCutA}, {"bad.zip", kDamagedA}, {"empty.zip", {}}},
       .arguments = {"--test", "good.zip", "cut.zip", "bad.zip", "empty.zip"},
       .status = 1,
       .errLines = {"zlibcompress: cut.zip: unexpected end of data. (cut short after 150000 bytes "
                    "restored)\n",
                    "zlibcompress: bad.zip: data error. (wrong Adler-32 at byte 23791, after "
                    "149997 bytes restored)\n",
                    "zlibcompress: empty.zip: unexpected end of data. (empty file)\n"},
       .after = {
           {"bad.zip", kDamagedA}, {"cut.zip", kCutA}, {"empty.zip", {}}, {"good.zip", kStreamA}}});
#ifndef _WIN32
  cases.push_back({.name = "a_name_with_a_line_break_is_still_one_line",
                   .files = {{"a", kPlainA}},
                   .arguments = {"--compress", "two\nlines", "a"},
                   .status = 1,
                   .errLines = {MissingLine("two?lines", "two?lines")},
                   .after = {{"a", kPlainA}},
                   .compressedAfter = {{"a.zip", kPlainA}}});
#endif
  cases.push_back({.name = "destination_is_the_source_itself",
                   .files = {{"a.zip", kStreamA}},
                   .prepare =
                       [](const fs::path& folder) {
#ifdef _WIN32
                         ASSERT_TRUE(::CreateHardLinkW((folder / "a").c_str(),
                                                       (folder / "a.zip").c_str(), nullptr));
#else
                         fs::create_symlink("a.zip", folder / "a");
#endif
                       },
                   .arguments = {"--uncompress", "a.zip"},
                   .status = 1,
                   .errLines = {"zlibcompress: a.zip: Cannot create file \"%Da\". It is the "
                                "source file itself.\n"},
                   .after = {{"a", kStreamA}, {"a.zip", kStreamA}}});

  // --test on files and standard input among them: the files before and after "-" are
  // checked side by side, "-" alone, and the lines still come in the order of the names.
  cases.push_back(
      {.name = "test_tells_files_and_standard_input_in_their_order",
       .files = {{"good.zip", kStreamA}, {"cut.zip", kCutA}, {"bad.zip", kDamagedA}},
       .arguments = {"--test", "cut.zip", "good.zip", "-", "bad.zip", "missing.zip", "good.zip"},
       .input = kCutA,
       .status = 1,
       .errLines = {"zlibcompress: cut.zip: unexpected end of data. (cut short after 150000 bytes "
                    "restored)\n",
                    "zlibcompress: -: unexpected end of data.\n",
                    "zlibcompress: bad.zip: data error. (wrong Adler-32 at byte 23791, after "
                    "149997 bytes restored)\n",
                    MissingLine("missing.zip", "missing.zip")},
       .after = {{"bad.zip", kDamagedA}, {"cut.zip", kCutA}, {"good.zip", kStreamA}}});

  // Standard output and input both ways, as bytes (kBinary would not survive a text mode);
  // the files beside stay as they were.
  const Bytes binaryStream = ZlibStream(kBinary);
  const std::vector<std::pair<std::string, Bytes>> beside = {{"a", kBinary},
                                                             {"a.zip", binaryStream}};
  for (const CommandLineLevel& level : CommandLineLevels()) {
    if (level.option.empty()) continue;
    for (const bool fromInput : {false, true}) {
      CommandLineCase c{.name = "compress_" + std::string(fromInput ? "standard_input" : "a_file") +
                                "_to_standard_output_at_level_" + level.option};
      c.files = beside;
      c.arguments = {"--compress", "--level", level.option};
      if (fromInput) {
        c.arguments.push_back("-");
        c.input = kBinary;
      } else {
        c.arguments.insert(c.arguments.end(), {"--stdout", "a"});
      }
      c.output = Output::kCompressed;
      c.out = kBinary;
      c.outFlags = level.flags;
      c.after = beside;
      cases.push_back(std::move(c));
    }
  }
  struct Restore {
    const char* name;
    std::vector<std::string> arguments;
    Bytes input;
  };
  std::vector<Restore> restores = {
      {"uncompress_by_the_naming_rule_to_standard_output", {"--uncompress", "--stdout", "a"}, {}},
      {"uncompress_a_zip_to_standard_output", {"--uncompress", "--stdout", "a.zip"}, {}},
      {"uncompress_standard_input", {"--uncompress", "-"}, binaryStream},
  };
#ifndef _WIN32
  restores.push_back({"uncompress_what_pigz_made_from_standard_input",
                      {"--uncompress", "-"},
                      RunFilter("pigz -z", kBinary)});
#endif
  for (const Restore& r : restores) {
    cases.push_back({.name = r.name,
                     .files = beside,
                     .arguments = r.arguments,
                     .input = r.input,
                     .output = Output::kExactly,
                     .out = kBinary,
                     .after = beside});
  }
  // Failures from a pipe read as from a file.
  struct PipeFailure {
    const char* name;
    std::vector<std::string> arguments;
    Bytes input;
    std::string line;
  };
  for (const PipeFailure& f : {
           PipeFailure{"uncompress_damaged_standard_input",
                       {"--uncompress", "-"},
                       kDamagedA,
                       "zlibcompress: -: data error.\n"},
           PipeFailure{"uncompress_cut_standard_input",
                       {"--uncompress", "-"},
                       kCutA,
                       "zlibcompress: -: unexpected end of data.\n"},
           PipeFailure{"test_cut_standard_input",
                       {"--test", "-"},
                       kCutA,
                       "zlibcompress: -: unexpected end of data.\n"},
           PipeFailure{"test_a_file_and_damaged_standard_input",
                       {"--test", "a.zip", "-"},
                       kDamagedA,
                       "zlibcompress: -: data error.\n"},
           PipeFailure{"test_intact_standard_input", {"--test", "-"}, kStreamA, ""},
       }) {
    CommandLineCase c{.name = f.name, .files = beside, .arguments = f.arguments, .input = f.input};
    c.status = f.line.empty() ? 0 : 1;
    if (!f.line.empty()) c.errLines = {f.line};
    if (f.arguments.front() == "--uncompress") c.output = Output::kUnchecked;
    c.after = beside;
    cases.push_back(std::move(c));
  }

  // Usage errors: one line, status 2, nothing done.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--compress"},
                                             {"--compress", "--level", "10", "a"},
                                             {"--compress", "--stdout", "a", "a"},
                                             {"--uncompress", "--test", "a"},
                                             {"--bogus", "a"}}) {
    std::string name = "usage_error";
    for (const std::string& argument : arguments) name += " " + argument;
    cases.push_back({.name = name,
                     .files = {{"a", kPlainA}},
                     .arguments = arguments,
                     .status = 2,
                     .errLines = {"zlibcompress: "},
                     .after = {{"a", kPlainA}}});
  }
  const std::string version = "zlibcompress " ZLIBCOMPRESS_VERSION "\n";
  cases.push_back({.name = "version",
                   .arguments = {"--version"},
                   .output = Output::kExactly,
                   .out = Bytes(version.begin(), version.end())});
  return cases;
}

void RunCommandLineCases(const ProgramRunner& run,
                         const std::function<void(const Bytes&, const Bytes&)>& alsoRestores) {
  for (const CommandLineCase& c : CommandLineCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, bytes] : c.files) WriteFile(dir / name, bytes);
    if (c.prepare) c.prepare(dir.path());
    const Ran ran = run(c.arguments, dir.path(), c.input);
    EXPECT_EQ(ran.status, c.status);

    const std::vector<std::string> lines = Lines(ran.err);
    EXPECT_EQ(lines.size(), c.errLines.size()) << ran.err;
    for (std::size_t i = 0; i < std::min(lines.size(), c.errLines.size()); ++i) {
      std::string expected = c.errLines[i];
      for (std::size_t at; (at = expected.find("%D")) != std::string::npos;) {
        expected.replace(at, 2, codec::FullPathName(dir.path()) + kSeparator);
      }
      if (expected.ends_with('\n')) {
        EXPECT_EQ(lines[i], expected);
      } else {
        EXPECT_TRUE(lines[i].starts_with(expected)) << lines[i] << "\ndoes not begin\n" << expected;
      }
    }

    switch (c.output) {
      case Output::kNothing:
        EXPECT_TRUE(ran.out.empty()) << ran.out.size() << " bytes on standard output";
        break;
      case Output::kUnchecked:
        break;
      case Output::kExactly:
        EXPECT_EQ(ran.out, c.out);
        break;
      case Output::kCompressed:
        ASSERT_GT(ran.out.size(), 2u);
        EXPECT_EQ(ran.out[0], 0x78);
        EXPECT_EQ(ran.out[1], c.outFlags);
        EXPECT_EQ(Inflated(ran.out), c.out);
        if (alsoRestores) alsoRestores(ran.out, c.out);
        break;
    }

    std::vector<std::string> names;
    for (const auto& [name, bytes] : c.after) {
      names.push_back(name);
      EXPECT_EQ(ReadFile(dir / name), bytes) << name;
    }
    for (const auto& [name, plain] : c.compressedAfter) {
      names.push_back(name);
      const Bytes content = ReadFile(dir / name);
      if (c.zipFlags != 0) {
        EXPECT_GT(content.size(), 2u) << name;
        if (content.size() > 2) {
          EXPECT_EQ(content[1], c.zipFlags) << name;
        }
      }
      EXPECT_EQ(Inflated(content), plain) << name;
      if (alsoRestores) alsoRestores(content, plain);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.Entries(), names);
  }
}

}  // namespace testing_support
