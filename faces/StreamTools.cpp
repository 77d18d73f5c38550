#include "faces/StreamTools.h"

#include <cinttypes>
#include <cstdio>
#include <exception>

#include "codec/Errors.h"
#include "codec/FileCodec.h"
#include "codec/StandardStreams.h"
#include "codec/format/MadeBy.h"
#include "codec/format/StreamFacts.h"
#include "faces/Counted.h"
#include "faces/FailureTexts.h"
#include "faces/StreamReport.h"
#include "toolkit/Toolkit.h"
#include "toolkit/ToolkitTexts.h"
#include "window/CodecFileName.h"

namespace faces {
namespace {

using window::CodecFileName;

std::string Hex(std::int64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*" PRIx64, digits, static_cast<std::uint64_t>(value));
  return text;
}

std::string Offset(std::int64_t offset) {
  return "0x" + Hex(offset, 8);
}

// One line for a person: where, how long, what it restores to, its level, its checksum.
std::string StreamLineText(const std::string& file, const codec::ZlibStreamFacts& stream) {
  std::string line = file + ": " + Offset(stream.offset) + ": ";
  const std::string level = std::string(", level ") + codec::LevelHintName(stream.Hint());
  if (stream.dictionary) {
    return line + Counted(stream.compressed) + ", needs the preset dictionary 0x" +
           Hex(*stream.dictionary, 8) + level + "\n";
  }
  if (stream.damage && !stream.damage->badChecksum) {
    const std::string where = stream.damage->cut ? "cut short by the file's end"
                                                 : "damaged at byte " + Offset(stream.damage->at);
    return line + "broken (" + stream.damage->Verdict() + "): " + where + ", after " +
           Counted(stream.damage->restored) + " restored" + level + "\n";
  }
  return line + Counted(stream.compressed) + ", restores to " + Counted(stream.restored) + level +
         ", Adler-32 " + (stream.adlerOk ? "good" : "bad (data error)") + "\n";
}

// The zlib settings that reproduce the whole stream `stream` of `name`, searched as --info
// searches them; not searched for a stream that is not whole.
codec::MadeBySearch MadeByOf(const Text& name, const codec::ZlibStreamFacts& stream) {
  if (!stream.Whole()) return {};
  // The file as if it began at the stream: the search reads it from there, trial by trial.
  codec::SourceFile file(CodecFileName(name));
  file.StartAt(stream.offset);
  const codec::StreamFacts facts = codec::ExamineStream(file, file.Size(), 0);
  file.Rewind();
  return codec::FindMadeBy(file, facts);
}

// --info's JSON object for the stream, with its offset after the file's name.
std::string StreamJsonText(const Text& name, std::int64_t size,
                           const codec::ZlibStreamFacts& stream) {
  std::string json = InfoJson(name, codec::AsStreamFacts(stream, size), MadeByOf(name, stream));
  const std::size_t kind = json.find(", \"kind\": ");
  return json.insert(kind, ", \"offset\": " + std::to_string(stream.offset));
}

// The file a restore or a test reads: one named with an offset or a result's name as named (as
// --test takes it), any other by the window's rule.
Text RestoreSource(const CommandLine& commandLine, const Text& name) {
  return commandLine.offset || commandLine.output ? name : window::UncompressFiles(name).source;
}

// What the command line says of a restore or a test of the stream at `offset` of `source` that
// failed with `failure`: as a batch's file says it.
std::string RestoreFailureLine(const CommandLine& commandLine, const Text& source,
                               std::int64_t offset, const std::exception& failure) {
  if (!commandLine.options.explainFailures) return FailureLine(failure);
  return ExplainedRestoreFailureLine(failure, CodecFileName(source), offset);
}

// The same for the failure of any of these tools on the file `name`.
std::string ToolFailureLine(const CommandLine& commandLine, const Text& name,
                            const std::exception& failure) {
  const bool restore = commandLine.tool == StreamTool::kExtract ||
                       (commandLine.tool == StreamTool::kNone &&
                        commandLine.options.operation != codec::Operation::kCompress);
  const bool standardInput =
      commandLine.options.streams == StandardStreamNames::kDash && name == kStandardStreamName;
  if (restore && !standardInput) {
    const Text source =
        commandLine.tool == StreamTool::kExtract ? name : RestoreSource(commandLine, name);
    return RestoreFailureLine(commandLine, source, commandLine.offset.value_or(0), failure);
  }
  return commandLine.options.explainFailures ? ExplainedFailureLine(failure) : FailureLine(failure);
}

void ScanOne(const CommandLine& commandLine, const Text& name, BatchListener& listener) {
  const std::string file = TerminalText(name);
  // What trails each stream, in the JSON lines, is counted to the size the file has now.
  const std::int64_t size = codec::ReportedSize(CodecFileName(name));
  const auto print = [&](const codec::ZlibStreamFacts& stream) {
    if (commandLine.json) {
      toolkit::PrintToTerminal(StreamJsonText(name, size, stream), false);
    } else {
      toolkit::PrintToTerminal(StreamLineText(file, stream), false);
    }
  };
  codec::ScanFile(CodecFileName(name), commandLine.all, print, &listener);
}

void ExtractOne(const CommandLine& commandLine, const Text& name, BatchListener& listener,
                BatchOutcome& outcome) {
  const codec::FileName source = CodecFileName(name);
  if (commandLine.offset) {
    CheckOffsetWithin(name, *commandLine.offset);
    const Text destination = commandLine.output.value_or(OffsetName(name, *commandLine.offset));
    codec::UncompressFileAt(source, *commandLine.offset, CodecFileName(destination), &listener);
    toolkit::PrintToTerminal(TerminalText(destination) + "\n", false);
    return;
  }
  std::vector<std::int64_t> offsets;
  codec::ScanFile(
      source, false,
      [&](const codec::ZlibStreamFacts& stream) { offsets.push_back(stream.offset); }, &listener);
  // Each stream is a file of its own: one that cannot be written is that file's failure, and
  // the others are still written.
  for (const std::int64_t offset : offsets) {
    const Text destination = OffsetName(name, offset);
    try {
      codec::UncompressFileAt(source, offset, CodecFileName(destination), &listener);
      toolkit::PrintToTerminal(TerminalText(destination) + "\n", false);
    } catch (const codec::ECancelled&) {
      throw;
    } catch (const std::exception& failure) {
      ++outcome.failed;
      listener.FileFailed(destination, RestoreFailureLine(commandLine, name, offset, failure));
    }
  }
}

// Counts what passes through it to `sink`.
class CountingOutput final : public codec::OutputStream {
 public:
  explicit CountingOutput(codec::OutputStream& sink) : sink_(sink) {}
  void Write(std::span<const std::uint8_t> bytes) override {
    sink_.Write(bytes);
    count_ += static_cast<std::int64_t>(bytes.size());
  }
  std::int64_t Count() const { return count_; }

 private:
  codec::OutputStream& sink_;
  std::int64_t count_ = 0;
};

// The settings that reproduce the --like original's stream, and its size; a failure line of
// its own (and none) when no setting of this zlib does.
struct LikeOriginal {
  codec::ExactZlibSettings settings;
  std::int64_t compressed = 0;
  std::string where;  // the original, and the offset of its stream
  bool raw = false;   // the original is raw deflate data: so is what is written
};
std::optional<LikeOriginal> SettingsLike(const CommandLine& commandLine, const Text& name,
                                         BatchListener& listener, BatchOutcome& outcome) {
  const Text& original = *commandLine.like;
  const std::int64_t offset = commandLine.offset.value_or(0);
  CheckOffsetWithin(original, offset);
  const codec::FileName file = CodecFileName(original);
  const codec::StreamFacts facts = codec::ExamineFile(file, offset);
  const codec::MadeBySearch search = codec::FindMadeByInFile(file, facts);
  const std::string where = TerminalText(original) + (offset > 0 ? " at " + Offset(offset) : "");
  if (search.outcome != codec::MadeBySearch::Outcome::kFound || !facts.compressed) {
    const bool dictionary = facts.header && facts.header->needsDictionary;
    const std::string why =
        dictionary && facts.header->dictionary
            ? "needs the preset dictionary 0x" + Hex(*facts.header->dictionary, 8)
        : dictionary ? "needs a preset dictionary"
        : search.outcome == codec::MadeBySearch::Outcome::kNotSearched
            ? "holds no zlib stream that restores whole"
        : search.outcome == codec::MadeBySearch::Outcome::kBudgetSpent
            ? "is too long to tell which zlib setting made it"
            : "was made by no setting of this zlib (another encoder)";
    ++outcome.failed;
    listener.FileFailed(name, "not compressed: " + where + " " + why);
    return std::nullopt;
  }
  const codec::ZlibSettings& found = *search.settings;
  // Raw deflate in a container (a ZIP entry, a gzip member's body) has no zlib header or
  // Adler-32 around it: deflateInit2() writes none for negative window bits.
  const bool raw = facts.kind == codec::StreamKind::kRawDeflate;
  return LikeOriginal{
      {found.level, found.memLevel, raw ? -found.windowBits : found.windowBits, found.strategy},
      *facts.compressed,
      where,
      raw};
}

void CompressOne(const CommandLine& commandLine, const Text& name, BatchListener& listener,
                 BatchOutcome& outcome) {
  const bool standardInput = name == kStandardStreamName;
  const Text destination = commandLine.output.value_or(window::CompressFiles(name).destination);
  codec::ExactZlibSettings settings = commandLine.zlibSettings;
  std::optional<LikeOriginal> like;
  if (commandLine.like) {
    like = SettingsLike(commandLine, name, listener, outcome);
    if (!like) return;
    settings = like->settings;
  }
  const bool exact = commandLine.exactZlib || like;
  std::int64_t written = 0;
  if (standardInput || commandLine.options.toStandardOutput) {
    codec::StandardOutput output(&listener);
    CountingOutput counted(output);
    if (standardInput) {
      codec::StandardInput input(&listener);
      if (exact) {
        codec::CompressSequentialExactly(input, counted, settings);
      } else {
        codec::CompressSequential(input, counted, commandLine.options.level);
      }
    } else if (exact) {
      codec::CompressFileExactlyTo(CodecFileName(name), counted, settings, &listener);
    } else {
      codec::CompressFileTo(CodecFileName(name), counted, commandLine.options.level, &listener);
    }
    written = counted.Count();
  } else if (exact) {
    codec::CompressFileExactly(CodecFileName(name), CodecFileName(destination), settings,
                               &listener);
    written = codec::ReportedSize(CodecFileName(destination));
  } else {
    codec::CompressFile(CodecFileName(name), CodecFileName(destination), commandLine.options.level,
                        &listener);
  }
  if (!like) return;
  // What a modder needs to know before putting the new stream in the old one's place.
  const std::int64_t larger = written - like->compressed;
  toolkit::PrintToTerminal(
      "zlibcompress: " + TerminalText(name) + ": like " + like->where + ": level " +
          std::to_string(settings.level) + ", mem-level " + std::to_string(settings.memLevel) +
          ", window-bits " +
          std::to_string(like->raw ? -settings.windowBits : settings.windowBits) + ", strategy " +
          codec::ExactStrategyName(settings.strategy) + (like->raw ? ", raw deflate" : "") + ": " +
          Counted(written) + " against the original's " + std::to_string(like->compressed) + ", " +
          (larger <= 0 ? std::string("fits") : Counted(larger) + " larger") + "\n",
      true);
}

void UncompressOrTestOne(const CommandLine& commandLine, const Text& name,
                         BatchListener& listener) {
  const std::int64_t offset = commandLine.offset.value_or(0);
  const Text source = RestoreSource(commandLine, name);
  if (commandLine.offset) CheckOffsetWithin(source, offset);
  if (commandLine.options.operation == codec::Operation::kTest) {
    codec::TestFileAt(CodecFileName(name), offset, &listener);
    return;
  }
  if (commandLine.options.toStandardOutput) {
    codec::StandardOutput output(&listener);
    codec::UncompressFileAtTo(CodecFileName(source), offset, output, &listener);
    return;
  }
  const Text destination = commandLine.output   ? *commandLine.output
                           : commandLine.offset ? OffsetName(name, offset)
                                                : window::UncompressFiles(name).destination;
  codec::UncompressFileAt(CodecFileName(source), offset, CodecFileName(destination), &listener);
}

}  // namespace

bool IsStreamToolCommand(const CommandLine& commandLine) {
  return commandLine.tool != StreamTool::kNone || commandLine.offset || commandLine.output ||
         commandLine.exactZlib || commandLine.like;
}

BatchOutcome RunStreamTools(const CommandLine& commandLine, BatchListener& listener) {
  BatchOutcome outcome;
  const std::vector<Text>& names = commandLine.fileNames;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (listener.StopRequested()) {
      outcome.cancelled = true;
      break;
    }
    listener.FileStarting(i, names.size(), names[i]);
    try {
      if (commandLine.tool == StreamTool::kScan) {
        ScanOne(commandLine, names[i], listener);
      } else if (commandLine.tool == StreamTool::kExtract) {
        ExtractOne(commandLine, names[i], listener, outcome);
      } else if (commandLine.options.operation == codec::Operation::kCompress) {
        CompressOne(commandLine, names[i], listener, outcome);
      } else {
        UncompressOrTestOne(commandLine, names[i], listener);
      }
    } catch (const codec::ECancelled&) {
      outcome.cancelled = true;
      break;
    } catch (const std::exception& failure) {
      ++outcome.failed;
      listener.FileFailed(names[i], ToolFailureLine(commandLine, names[i], failure));
    }
  }
  return outcome;
}

void CheckOffsetWithin(const Text& name, std::int64_t offset) {
  const std::int64_t size = codec::SourceFile(CodecFileName(name)).Size();
  if (offset <= size) return;
  throw EOffsetPastEnd("offset " + std::to_string(offset) + " is past the end of " +
                       TerminalText(name) + " (" + Counted(size) + ")");
}

Text OffsetName(const Text& name, std::int64_t offset) {
  return name + u"." + toolkit::FromUtf8(Hex(offset, 8));
}

}  // namespace faces
