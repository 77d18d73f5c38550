#include "faces/BatchRunner.h"

#include <exception>
#include <optional>

#include "codec/Errors.h"
#include "codec/FileBatch.h"
#include "codec/FileCodec.h"
#include "codec/StandardStreams.h"
#include "faces/FailureTexts.h"
#include "window/CodecFileName.h"

namespace faces {

using window::CodecFileName;
using window::CommandFiles;
using window::CompressFiles;
using window::UncompressFiles;
namespace {

// A name whose result is a stream rather than a file: run alone, on this thread.
// Returns the bytes after the stream of a file restored to standard output (none are
// counted from standard input, which is not read past its stream).
std::int64_t RunOnStreams(codec::Operation operation, codec::TZCompressionLevel level,
                          const Text& name, bool standardInput, BatchListener& listener) {
  if (standardInput) {
    codec::StandardInput input(&listener);
    if (operation == codec::Operation::kTest) {
      codec::DiscardingOutput nothing;
      codec::UncompressSequential(input, nothing);
      return 0;
    }
    codec::StandardOutput output(&listener);
    if (operation == codec::Operation::kCompress) {
      codec::CompressSequential(input, output, level);
    } else {
      codec::UncompressSequential(input, output);
    }
    return 0;
  }
  codec::StandardOutput output(&listener);
  if (operation == codec::Operation::kCompress) {
    codec::CompressFileTo(CodecFileName(name), output, level, &listener);
    return 0;
  }
  return codec::UncompressFileTo(CodecFileName(UncompressFiles(name).source), output, &listener);
}

// The codec's files for `name` by the window's rules. Raises what CodecFileName raises.
codec::BatchFile FilesFor(codec::Operation operation, const Text& name) {
  if (operation == codec::Operation::kTest) return {CodecFileName(name), {}};
  const CommandFiles files =
      operation == codec::Operation::kCompress ? CompressFiles(name) : UncompressFiles(name);
  return {CodecFileName(files.source), CodecFileName(files.destination)};
}

// The listener as the codec's batch hears it, for the run of names from `first` on.
class RunListener final : public codec::BatchObserver {
 public:
  RunListener(BatchListener& listener, const CommandOptions& options,
              const std::vector<Text>& names, std::size_t first, BatchOutcome& outcome)
      : listener_(listener), options_(options), names_(names), first_(first), outcome_(outcome) {}

  void FileStarting(std::size_t index) override {
    listener_.FileStarting(first_ + index, names_.size(), names_[first_ + index]);
  }
  void BytesAfterStream(std::size_t index, std::int64_t count) override {
    listener_.BytesIgnored(names_[first_ + index], count);
  }
  void FileDone(std::size_t index, std::exception_ptr failure) override {
    done_ = index + 1;
    if (failure) Failed(first_ + index, failure);
  }
  void Progress(std::int64_t done, std::int64_t total) override { listener_.Progress(done, total); }
  void Restored(std::int64_t bytes) override { listener_.Restored(bytes); }
  bool StopRequested() override { return listener_.StopRequested(); }

  // Files of the run the listener has heard of as done.
  std::size_t Done() const { return done_; }

  void Failed(std::size_t name, std::exception_ptr failure) {
    ++outcome_.failed;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      listener_.FileFailed(names_[name], options_.explainFailures ? Explained(names_[name], error)
                                                                  : FailureLine(error));
    }
  }

 private:
  // The failure with what the face may say beyond the window's text: for a restore or test of
  // a file that failed on its data, what the file holds, examined now.
  std::string Explained(const Text& name, const std::exception& error) const {
    const bool restore = options_.operation != codec::Operation::kCompress;
    const bool standardInput =
        options_.streams == StandardStreamNames::kDash && name == kStandardStreamName;
    if (!restore || standardInput) return ExplainedFailureLine(error);
    const Text source =
        options_.operation == codec::Operation::kTest ? name : UncompressFiles(name).source;
    return ExplainedRestoreFailureLine(error, CodecFileName(source));
  }

  BatchListener& listener_;
  const CommandOptions& options_;
  const std::vector<Text>& names_;
  const std::size_t first_;
  BatchOutcome& outcome_;
  std::size_t done_ = 0;
};

}  // namespace

BatchOutcome RunBatch(const CommandOptions& options, const std::vector<Text>& names,
                      BatchListener& listener) {
  const auto isStandardInput = [&options](const Text& name) {
    return options.streams == StandardStreamNames::kDash && name == kStandardStreamName;
  };
  BatchOutcome outcome;
  for (std::size_t i = 0; i < names.size();) {
    if (listener.StopRequested()) {
      outcome.cancelled = true;
      break;
    }
    // The files up to the next stream, or to a name the codec cannot take, go to the codec
    // as one batch, which shares them out over the cores; their failures are told in order.
    std::vector<codec::BatchFile> files;
    std::optional<std::exception_ptr> unnamed;
    if (!options.toStandardOutput) {
      for (std::size_t j = i; j < names.size() && !isStandardInput(names[j]); ++j) {
        try {
          files.push_back(FilesFor(options.operation, names[j]));
        } catch (const std::exception&) {
          unnamed = std::current_exception();
          break;
        }
      }
    }
    RunListener run(listener, options, names, i, outcome);
    // The one place a failure is caught: it belongs to one file, and the next one is still
    // done, as the window's next command would be.
    try {
      if (!files.empty()) {
        codec::RunFileBatch(options.operation, options.level, files, run);
      } else if (!unnamed) {
        listener.FileStarting(i, names.size(), names[i]);
        const std::int64_t after = RunOnStreams(options.operation, options.level, names[i],
                                                isStandardInput(names[i]), listener);
        if (after > 0) run.BytesAfterStream(0, after);
        run.FileDone(0, nullptr);
      } else {
        listener.FileStarting(i, names.size(), names[i]);
        run.FileDone(0, *unnamed);
      }
    } catch (const codec::ECancelled&) {
      outcome.cancelled = true;
      break;
    } catch (const std::exception&) {
      // Told as the failure of the first file not done, which the batch has ended on.
      listener.FileStarting(i + run.Done(), names.size(), names[i + run.Done()]);
      run.Failed(i + run.Done(), std::current_exception());
      i += run.Done() + 1;
      continue;
    }
    i += std::max<std::size_t>(run.Done(), 1);
  }
  return outcome;
}

}  // namespace faces
