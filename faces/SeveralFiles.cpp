#include "faces/SeveralFiles.h"

#include <algorithm>
#include <exception>
#include <string>

#include "codec/FileCodec.h"
#include "faces/BatchRunner.h"
#include "toolkit/ToolkitTexts.h"
#include "window/CodecFileName.h"

namespace faces {

using window::CodecFileName;
using window::NamePart;
using window::UncompressFiles;
namespace {

Text Decimal(std::size_t value) {
  const std::string digits = std::to_string(value);
  return Text(digits.begin(), digits.end());
}

// The file a command reads for `name`: the name itself, or for Uncompress its ".zip". Raises
// what the name rules raise.
Text SourceOf(codec::Operation command, const Text& name) {
  return command == codec::Operation::kUncompress ? UncompressFiles(name).source : name;
}

// The batch as the progress dialog shows it: the file in hand in the caption, and the bytes of
// every source before it and of its own so far over those of all the sources.
class SeveralFilesListener final : public BatchListener {
 public:
  SeveralFilesListener(codec::Operation command, const std::vector<Text>& names,
                       toolkit::WorkProgress& work, SeveralFilesOutcome& outcome)
      : command_(command), work_(work), outcome_(outcome) {
    // Sizes as the file system tells them before the batch begins: a source that changes
    // meanwhile moves the bar a little off, never back (Report() takes no step back).
    for (const Text& name : names) {
      std::int64_t size = 0;
      try {
        size = codec::ReportedSize(CodecFileName(SourceOf(command, name)));
      } catch (const std::exception&) {
        // A name with no file: its own command says why, when its turn comes.
      }
      starts_.push_back(total_);
      total_ += size;
    }
  }

  void FileStarting(std::size_t index, std::size_t count, const Text& name) override {
    Text shown = name;
    try {
      shown = SourceOf(command_, name);
    } catch (const std::exception&) {
    }
    work_.SetCaption(SeveralFilesCaption(command_, shown, index, count));
    restoredBefore_ += restoredInHand_;
    restoredInHand_ = 0;
    start_ = starts_[index];
    size_ = (index + 1 < starts_.size() ? starts_[index + 1] : total_) - start_;
    Report(0);
  }
  void FileFailed(const Text& name, const std::string& message) override {
    outcome_.failures.push_back({name, toolkit::FromUtf8(message)});
  }
  void Progress(std::int64_t done, std::int64_t /*total*/) override { Report(done); }
  // The restored bytes of the files before this one and of this one so far.
  void Restored(std::int64_t bytes) override {
    restoredInHand_ = bytes;
    work_.ReportRestored(restoredBefore_ + restoredInHand_);
  }
  bool StopRequested() override { return work_.CancelRequested(); }

 private:
  void Report(std::int64_t done) {
    shown_ = std::max(shown_, start_ + std::clamp<std::int64_t>(done, 0, size_));
    work_.Report(shown_, total_);
  }

  const codec::Operation command_;
  toolkit::WorkProgress& work_;
  SeveralFilesOutcome& outcome_;
  std::vector<std::int64_t> starts_;  // each file's first byte among all the sources'
  std::int64_t total_ = 0;
  std::int64_t start_ = 0;  // the file in hand's
  std::int64_t size_ = 0;
  std::int64_t shown_ = 0;
  std::int64_t restoredBefore_ = 0;
  std::int64_t restoredInHand_ = 0;
};

}  // namespace

Text QuotedNames(const std::vector<Text>& names) {
  Text shown;
  for (const Text& name : names) {
    if (!shown.empty()) shown += u' ';
    shown += u'"' + name + u'"';
  }
  return shown;
}

Text SeveralFilesCaption(codec::Operation command, const Text& name, std::size_t index,
                         std::size_t count) {
  const Text verb = command == codec::Operation::kCompress ? u"Compressing " : u"Uncompressing ";
  return verb + NamePart(name) + u" (" + Decimal(index + 1) + u" of " + Decimal(count) + u")";
}

void RunSeveralFiles(const CommandOptions& options, const std::vector<Text>& names,
                     toolkit::WorkProgress& work, SeveralFilesOutcome& outcome) {
  outcome.count += names.size();
  SeveralFilesListener listener(options.operation, names, work, outcome);
  RunBatch(options, names, listener);
}

Text SeveralFilesSummary(codec::Operation command, const SeveralFilesOutcome& outcome) {
  const Text done = command == codec::Operation::kCompress ? u"compressed" : u"uncompressed";
  if (outcome.failures.empty()) {
    return Decimal(outcome.count) + u" files successfully " + done + u"!";
  }
  Text text = Decimal(outcome.count - outcome.failures.size()) + u" of " + Decimal(outcome.count) +
              u" files " + done + u"; " + Decimal(outcome.failures.size()) + u" failed:";
  const std::size_t named = std::min(outcome.failures.size(), kFailuresNamed);
  for (std::size_t i = 0; i < named; ++i) {
    text += u"\n" + outcome.failures[i].name + u": " + outcome.failures[i].message;
  }
  if (named < outcome.failures.size()) {
    text += u"\nand " + Decimal(outcome.failures.size() - named) + u" more.";
  }
  return text;
}

}  // namespace faces
