// What is in a file, through the real program with no display: --info --json on a table of
// files of every kind made by Python (zlib, gzip, zipfile, raw deflate, a PNG, a PDF, damaged
// and cut copies), each object checked against what Python knows of the file
// (tests/support/stream_samples.py); --info for a person; a file that cannot be read; bytes
// after a stream; compressed data refused to a terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Quote(const std::string& text) {
  return "'" + text + "'";
}

// Runs the program in `folder` with `arguments` (each quoted for the shell) and no display;
// with `shell`, that command line instead of the program.
Ran RunProgram(const fs::path& folder, const std::vector<std::string>& arguments,
               const std::string& shell = "") {
  TempDir outputs;
  std::string command = "cd " + Quote(folder.string()) +
                        " && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                        (shell.empty() ? Quote(ZLIBCOMPRESS_PROGRAM) : shell);
  for (const auto& argument : arguments) command += " " + Quote(argument);
  command += " < /dev/null > " + Quote((outputs / "out").string()) + " 2> " +
             Quote((outputs / "err").string());
  const int status = std::system(command.c_str());
  const Bytes out = ReadFile(outputs / "out");
  const Bytes err = ReadFile(outputs / "err");
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
          std::string(err.begin(), err.end())};
}

const std::string kSamples =
    std::string(ZLIBCOMPRESS_SOURCE_DIR) + "/tests/support/stream_samples.py";

// A sample, and what --uncompress must say of it.
struct Sample {
  std::string name;
  std::string uncompressLine;  // empty: none
  int uncompressStatus = 0;
};

std::vector<Sample> MakeSamples(const fs::path& folder) {
  const Bytes listed =
      RunFilter("python3 " + Quote(kSamples) + " make " + Quote(folder.string()), {});
  std::vector<Sample> samples;
  std::istringstream lines(std::string(listed.begin(), listed.end()));
  for (std::string line; std::getline(lines, line);) {
    const auto tab = line.find('\t');
    const auto last = line.rfind('\t');
    samples.push_back({line.substr(0, tab), line.substr(tab + 1, last - tab - 1),
                       std::stoi(line.substr(last + 1))});
  }
  return samples;
}

TEST(InfoProgram, JsonOfEveryKindAsPythonKnowsIt) {
  TempDir dir;
  const std::vector<Sample> samples = MakeSamples(dir.path());
  ASSERT_GE(samples.size(), 15u);
  std::vector<std::string> arguments = {"--info", "--json"};
  for (const auto& sample : samples) arguments.push_back(sample.name);
  const Ran ran = RunProgram(dir.path(), arguments);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  // One object per line, one line per file.
  EXPECT_EQ(static_cast<std::size_t>(std::count(ran.out.begin(), ran.out.end(), '\n')),
            samples.size());
  const Bytes differences = RunFilter(
      "(python3 " + Quote(kSamples) + " check " + Quote(dir.path().string()) + " || true)",
      Bytes(ran.out.begin(), ran.out.end()));
  EXPECT_EQ(std::string(differences.begin(), differences.end()), "") << ran.out;
}

TEST(InfoProgram, ABlockForAPersonOnEachFile) {
  TempDir dir;
  MakeSamples(dir.path());
  const Ran ran =
      RunProgram(dir.path(), {"--info", "zlib.zip", "trailing.zip", "archive.zip", "cut.zip",
                              "dict.zip", "badcrc-gzip.zip", "members-gzip.zip"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  const struct {
    const char* text;
  } expected[] = {
      {"zlib.zip: a zlib stream\n  header:      78 9c (window 32768 bytes, level hint default)\n"},
      {"  made by:     zlib "},
      {"level 6, memLevel 8, window bits 15, default strategy"},
      {"\n\ntrailing.zip: a zlib stream\n"},
      {"  after it:    412 bytes, which a restore ignores\n"},
      {"\n\narchive.zip: a ZIP archive, not a zlib stream\n\ncut.zip: a zlib stream\n"},
      {"  damage:      cut short after "},
      {"dict.zip: a zlib stream\n  header:      78 bb (window 32768 bytes, level hint default)\n"
       "  dictionary:  needs the preset dictionary 0x"},
      // A gzip member's checksum is its CRC-32; a restore takes no gzip file, so nothing
      // after a member is said to be ignored.
      {"badcrc-gzip.zip: a gzip file, not a zlib stream\n  stream:      bytes 0 to "},
      {"  damage:      wrong CRC-32 at byte "},
      {"  after it:    nothing\n\nmembers-gzip.zip: a gzip file"},
  };
  for (const auto& e : expected)
    EXPECT_NE(ran.out.find(e.text), std::string::npos) << e.text << "\nin:\n" << ran.out;
  const std::size_t members = ran.out.find("members-gzip.zip:");
  ASSERT_NE(members, std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("  after it:    ", members), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find("ignores", members), std::string::npos) << ran.out;
}

TEST(InfoProgram, AFileThatCannotBeReadIsOneLineAndTheOthersAreStillTold) {
  TempDir dir;
  WriteFile(dir / "empty.zip", {});
  const Ran ran = RunProgram(dir.path(), {"--info", "--json", "missing.zip", "empty.zip"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "zlibcompress: missing.zip: Cannot open file \"" +
                         (dir / "missing.zip").string() + "\". No such file or directory.\n");
  EXPECT_NE(ran.out.find("{\"file\": \"empty.zip\", \"kind\": \"empty\""), std::string::npos)
      << ran.out;
}

// A name's characters of two, three and four bytes in UTF-8 come out as they are; a byte that
// is not UTF-8 (a legacy encoding's) as the lone surrogate it reads as.
TEST(InfoProgram, JsonNamesTheFileInUtf8) {
  TempDir dir;
  const std::string utf8 = "r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80.zip";
  WriteFile(dir / utf8, {});
  WriteFile(dir / "caf\xE9.zip", {});
  const Ran ran = RunProgram(dir.path(), {"--info", "--json", utf8, "caf\xE9.zip"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("{\"file\": \"" + utf8 + "\", \"kind\": \"empty\""), std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("{\"file\": \"caf\\udce9.zip\", \"kind\": \"empty\""), std::string::npos)
      << ran.out;
}

// Bytes after a stream are ignored, but said, with status 0: for a file alone (a large one,
// done on every core), for small ones done side by side, for a test and for a restore to
// standard output.
TEST(InfoProgram, BytesAfterAStreamAreSaidAndTheCommandSucceeds) {
  TempDir dir;
  const Bytes small = TextLike(5000);
  // Over a MiB compressed: restored in parallel pieces.
  const Bytes large = Concat({TextLike(3'000'000, 4), Random(1'200'000, 5)});
  WriteFile(dir / "a.zip", Concat({ZlibStream(small), Bytes(412, 't')}));
  WriteFile(dir / "b.zip", Concat({ZlibStream(small), Bytes(1, 0)}));
  WriteFile(dir / "c.zip", ZlibStream(small));
  WriteFile(dir / "large.zip", Concat({ZlibStream(large), Bytes(7, 'x')}));
  const std::string a = "zlibcompress: a.zip: 412 bytes after the stream were ignored\n";
  const std::string b = "zlibcompress: b.zip: 1 byte after the stream were ignored\n";
  const std::string bigLine = "zlibcompress: large.zip: 7 bytes after the stream were ignored\n";
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"--uncompress", "a.zip", "b.zip", "c.zip"}, a + b},
      {{"--test", "large.zip", "c.zip", "a.zip"}, bigLine + a},
      {{"--uncompress", "large.zip"}, bigLine},
      {{"--uncompress", "--stdout", "a.zip"}, a},
  };
  for (const auto& c : cases) {
    const Ran ran = RunProgram(dir.path(), c.arguments);
    EXPECT_EQ(ran.status, 0) << c.arguments[1];
    EXPECT_EQ(ran.err, c.err) << c.arguments[1];
  }
  EXPECT_EQ(ReadFile(dir / "a"), small);
  EXPECT_EQ(ReadFile(dir / "large"), large);
}

// Standard output a terminal (a pseudo-terminal that script(1) gives the program): compressed
// data goes there only with --force; a restore's plain bytes always do.
TEST(InfoProgram, CompressedDataIsNotWrittenToATerminalUnlessForced) {
  TempDir dir;
  WriteFile(dir / "a.txt", TextLike(300));
  WriteFile(dir / "a.txt.zip", ZlibStream(TextLike(300)));
  const auto onTerminal = [&](const std::string& arguments) {
    return RunProgram(
        dir.path(), {},
        "script -qec " + Quote(std::string(ZLIBCOMPRESS_PROGRAM) + " " + arguments) + " /dev/null");
  };
  const Ran refused = onTerminal("--compress --stdout a.txt");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out,
            "zlibcompress: compressed data is not written to a terminal (--force writes it)\r\n");
  const Ran fromInput = onTerminal("--compress - < a.txt");
  EXPECT_EQ(fromInput.status, 1);
  const Ran forced = onTerminal("--compress --force --stdout a.txt");
  EXPECT_EQ(forced.status, 0) << forced.out;
  EXPECT_GT(forced.out.size(), 10u);
  const Ran restored = onTerminal("--uncompress --stdout a.txt.zip");
  EXPECT_EQ(restored.status, 0) << restored.out;
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.txt", "a.txt.zip"}));
  // Not a terminal: written as ever.
  EXPECT_EQ(RunProgram(dir.path(), {"--compress", "--stdout", "a.txt"}).status, 0);
}

// A restore that fails says, after the window's text, what the file holds: each kind of the
// table, as Python knows it (the damaged ones where zlib itself stops).
TEST(InfoProgram, AFailedRestoreSaysWhatTheFileIs) {
  TempDir dir;
  for (const Sample& sample : MakeSamples(dir.path())) {
    const Ran ran = RunProgram(dir.path(), {"--uncompress", sample.name});
    EXPECT_EQ(ran.status, sample.uncompressStatus) << sample.name;
    EXPECT_EQ(ran.err, sample.uncompressLine.empty() ? "" : sample.uncompressLine + "\n")
        << sample.name;
    // --test says the same of the file, named as it is.
    const Ran tested = RunProgram(dir.path(), {"--test", sample.name});
    EXPECT_EQ(tested.err, ran.err) << sample.name;
  }
}

// A failed write says the system's reason: a full device (standard output on /dev/full), a
// file larger than the limit on file sizes (ulimit -f, its signal ignored as a shell can).
TEST(InfoProgram, AFailedWriteSaysTheSystemsReason) {
  TempDir dir;
  WriteFile(dir / "a.zip", ZlibStream(TextLike(3'000'000, 6)));
  const Ran full = RunProgram(dir.path(), {},
                              "sh -c " + Quote(std::string(ZLIBCOMPRESS_PROGRAM) +
                                               " --uncompress --stdout a.zip > /dev/full"));
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "zlibcompress: a.zip: Stream write error. (No space left on device)\n");
  const Ran large =
      RunProgram(dir.path(), {},
                 "sh -c " + Quote("trap \"\" XFSZ; ulimit -f 1000; exec " +
                                  std::string(ZLIBCOMPRESS_PROGRAM) + " --uncompress a.zip"));
  EXPECT_EQ(large.status, 1);
  EXPECT_EQ(large.err, "zlibcompress: a.zip: Stream write error. (File too large)\n");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.zip"}));
}

}  // namespace
