// The command line's behaviours as one table of cases, run by each build's own runner: the
// Linux program started with fork and exec (CommandLineProgramTest.cpp), and both Windows
// programs under Wine as a script starts them (CommandLineDriverTest.cpp). Each case names the
// files before the run, the arguments and standard input, and what the run must give: its
// status, its lines on standard error, its standard output, and every file afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"

namespace testing_support {

// What one run of the program gave.
struct Ran {
  int status = -1;  // the exit status; -1 when a signal ended it
  Bytes out;
  std::string err;
};

// Runs the program under test with `arguments` in `folder`, `input` on its standard input,
// and waits for it.
using ProgramRunner = std::function<Ran(const std::vector<std::string>& arguments,
                                        const fs::path& folder, const Bytes& input)>;

// The samples the cases use.
extern const Bytes kPlainA;    // a text of 150,000 bytes
extern const Bytes kPlainB;    // a shorter one
extern const Bytes kBinary;    // line ends, a Ctrl-Z and random bytes: what a text mode changes
extern const Bytes kOlder;     // an older destination's content
extern const Bytes kStreamA;   // kPlainA compressed by zlib
extern const Bytes kCutA;      // kStreamA without its last 3 bytes
extern const Bytes kDamagedA;  // kStreamA with a byte in its middle flipped

struct CommandLineCase {
  std::string name;
  std::vector<std::pair<std::string, Bytes>> files = {};  // made in a fresh folder first
  // Made after the files, before the run (a link), where a case needs more than files.
  std::function<void(const fs::path& folder)> prepare = {};
  std::vector<std::string> arguments = {};
  Bytes input = {};
  int status = 0;
  // Each line on standard error, in order: the whole line when it ends in "\n", else how it
  // begins. "%D" stands for the folder's full path and its separator.
  std::vector<std::string> errLines = {};
  // Standard output: nothing; not checked (what an uncompress wrote before the damage it
  // met); exactly `out`; or a zlib stream under header byte `outFlags` that restores to `out`.
  enum class Output { kNothing, kUnchecked, kExactly, kCompressed } output = Output::kNothing;
  Bytes out = {};
  std::uint8_t outFlags = 0;
  // Every file afterwards: those of `after` with their bytes, those of `compressedAfter`
  // compared once zlib has restored them, each under the header byte `zipFlags` unless that
  // is 0.
  std::vector<std::pair<std::string, Bytes>> after = {};
  std::vector<std::pair<std::string, Bytes>> compressedAfter = {};
  std::uint8_t zipFlags = 0;
};

// The cases both builds share (a few differ by the platform's names and links).
std::vector<CommandLineCase> CommandLineCases();

// Runs each case through `run` in a fresh folder and checks everything it names.
// `alsoRestores` is called for each compressed result with what it must restore to, for the
// peer tools a build has.
void RunCommandLineCases(
    const ProgramRunner& run,
    const std::function<void(const Bytes& compressed, const Bytes& plain)>& alsoRestores = {});

}  // namespace testing_support
