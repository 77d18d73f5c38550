#include "window/BatchRunner.h"

#include <exception>

#include "codec/Errors.h"
#include "codec/FileCodec.h"
#include "codec/StandardStreams.h"
#include "toolkit/ToolkitTexts.h"
#include "window/CodecFileName.h"

namespace window {
namespace {

void RunOne(BatchCommand command, codec::TZCompressionLevel level, const Text& name,
            bool toStandardOutput, BatchListener& listener) {
  if (name == kStandardStreamName) {
    codec::StandardInput input(&listener);
    if (command == BatchCommand::kTest) {
      codec::DiscardingOutput nothing;
      codec::UncompressSequential(input, nothing);
      return;
    }
    codec::StandardOutput output(&listener);
    if (command == BatchCommand::kCompress) {
      codec::CompressSequential(input, output, level);
    } else {
      codec::UncompressSequential(input, output);
    }
    return;
  }
  switch (command) {
    case BatchCommand::kCompress:
      if (toStandardOutput) {
        codec::StandardOutput output(&listener);
        codec::CompressFileTo(CodecFileName(name), output, level, &listener);
      } else {
        const CommandFiles files = CompressFiles(name);
        codec::CompressFile(CodecFileName(files.source), CodecFileName(files.destination), level,
                            &listener);
      }
      return;
    case BatchCommand::kUncompress: {
      const CommandFiles files = UncompressFiles(name);
      if (toStandardOutput) {
        codec::StandardOutput output(&listener);
        codec::UncompressFileTo(CodecFileName(files.source), output, &listener);
      } else {
        codec::UncompressFile(CodecFileName(files.source), CodecFileName(files.destination),
                              &listener);
      }
      return;
    }
    case BatchCommand::kTest:
      codec::TestFile(CodecFileName(name), &listener);
      return;
  }
}

}  // namespace

BatchOutcome RunBatch(BatchCommand command, codec::TZCompressionLevel level,
                      const std::vector<Text>& names, bool toStandardOutput,
                      BatchListener& listener) {
  BatchOutcome outcome;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (listener.StopRequested()) {
      outcome.cancelled = true;
      break;
    }
    listener.FileStarting(i, names.size(), names[i]);
    // The one place a failure is caught: it belongs to one file, and the next one is still
    // done, as the window's next command would be.
    try {
      RunOne(command, level, names[i], toStandardOutput, listener);
    } catch (const codec::ECancelled&) {
      outcome.cancelled = true;
      break;
    } catch (const std::exception& failure) {
      ++outcome.failed;
      listener.FileFailed(names[i], ErrorLineText(failure.what()));
    }
  }
  return outcome;
}

std::string ErrorLineText(const std::string& what) {
  const Text message = toolkit::FromUtf8(what);
  return toolkit::ErrorBoxText(message) == message ? what : what + ".";
}

}  // namespace window
