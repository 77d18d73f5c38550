#include "faces/CommandLineFace.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "faces/BatchRunner.h"
#include "faces/Counted.h"
#include "faces/ProgressLine.h"
#include "faces/StreamTools.h"
#include "toolkit/Terminal.h"
#include "toolkit/Toolkit.h"
#include "toolkit/WorkState.h"

namespace faces {
namespace {

using Clock = std::chrono::steady_clock;

// A command shorter than this shows no progress, as in the window.
constexpr auto kProgressAfter = std::chrono::seconds(1);
// Redraws of the line at most this often: a terminal shows no more, and each costs a write.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

class TerminalListener final : public BatchListener {
 public:
  explicit TerminalListener(bool showProgress) : showProgress_(showProgress) {}
  ~TerminalListener() override { ClearLine(); }

  void FileStarting(std::size_t index, std::size_t count, const Text& name) override {
    index_ = index;
    count_ = count;
    restored_ = -1;
    name_ = name;
    fileStart_ = Clock::now();
  }

  void FileFailed(const Text& name, const std::string& message) override { Say(name, message); }

  void BytesIgnored(const Text& name, std::int64_t count) override {
    Say(name, Counted(count) + " after the stream were ignored");
  }

  void Restored(std::int64_t bytes) override { restored_ = bytes; }

  void Progress(std::int64_t done, std::int64_t total) override {
    const auto now = Clock::now();
    if (!showProgress_ || now - start_ < kProgressAfter || now - lastDrawn_ < kRedrawInterval) {
      return;
    }
    lastDrawn_ = now;
    const std::chrono::duration<double> elapsed = now - fileStart_;
    // Its width read again each time: the terminal may have been resized meanwhile.
    const unsigned columns = toolkit::ErrorOutputColumns();
    std::string line =
        ProgressLine(index_, count_, TerminalText(name_),
                     TerminalText(toolkit::ProgressDetails(done, total, elapsed, restored_)),
                     TerminalText(toolkit::TimeLeftText(done, total, elapsed)), columns);
    // Blanks over whatever the longer line before left on the terminal, within the width.
    const std::size_t length = TerminalWidth(line);
    const std::size_t cover =
        columns > 0 ? std::min<std::size_t>(shownLength_, columns - 1) : shownLength_;
    if (length < cover) line.append(cover - length, ' ');
    toolkit::PrintToTerminal("\r" + line, true);
    shownLength_ = length;
  }

  bool StopRequested() override { return toolkit::InterruptWatch::Requested(); }

 private:
  // One line about a file, whatever the name holds: a line break or another control
  // character in it (also where the text repeats the name) shows as "?", as ls shows it.
  void Say(const Text& name, const std::string& message) {
    ClearLine();
    std::string line = "zlibcompress: " + TerminalText(name) + ": " + message;
    std::replace_if(
        line.begin(), line.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7F; }, '?');
    toolkit::PrintToTerminal(line + "\n", true);
  }

  void ClearLine() {
    if (shownLength_ == 0) return;
    // Built by appends: GCC 12 takes "\r" + std::string(n, ' ') for an overlapping copy
    // (a false -Wrestrict) when building for Windows.
    std::string blank = "\r";
    blank.append(shownLength_, ' ');
    blank += '\r';
    toolkit::PrintToTerminal(blank, true);
    shownLength_ = 0;
  }

  const bool showProgress_;
  const Clock::time_point start_ = Clock::now();
  Clock::time_point fileStart_ = start_;
  Clock::time_point lastDrawn_{};
  std::size_t index_ = 0;
  std::size_t count_ = 0;
  Text name_;
  std::size_t shownLength_ = 0;
  std::int64_t restored_ = -1;  // the file in hand's, once a restore has told them
};

}  // namespace

int RunCommandLine(const CommandLine& commandLine) {
  // As gzip: compressed bytes on a screen only garble it, and a forgotten redirection is the
  // likely cause.
  const CommandOptions& options = commandLine.options;
  if (options.operation == codec::Operation::kCompress && options.toStandardOutput &&
      !commandLine.force && toolkit::StandardOutputIsTerminal()) {
    toolkit::PrintToTerminal(
        "zlibcompress: compressed data is not written to a terminal (--force writes it)\n", true);
    return 1;
  }
  // Ctrl-C (or SIGTERM, SIGHUP) ends a command that writes no file at once; one that does
  // stops and cleans up.
  const bool writesFiles = commandLine.options.operation != codec::Operation::kTest &&
                           !commandLine.options.toStandardOutput;  // --scan is kTest
  const toolkit::InterruptWatch interrupts(!writesFiles);
  BatchOutcome outcome;
  {
    TerminalListener listener(toolkit::ErrorOutputIsTerminal());
    outcome = IsStreamToolCommand(commandLine)
                  ? RunStreamTools(commandLine, listener)
                  : RunBatch(commandLine.options, commandLine.fileNames, listener);
  }
  if (outcome.cancelled) return toolkit::InterruptWatch::ExitStatus();
  return outcome.failed == 0 ? 0 : 1;
}

}  // namespace faces
