#include "faces/StreamTools.h"

#include <cinttypes>
#include <cstdio>
#include <exception>

#include "codec/Errors.h"
#include "codec/FileCodec.h"
#include "codec/StandardStreams.h"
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

// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += "\\u00" + Hex(static_cast<unsigned char>(c), 2);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// One line for a person: where, how long, what it restores to, its level, its checksum.
std::string StreamLineText(const std::string& file, const codec::ZlibStreamFacts& stream) {
  std::string line = file + ": " + Offset(stream.offset) + ": ";
  const std::string level = std::string(", level ") + codec::LevelHintName(stream.Hint());
  if (stream.dictionary) {
    return line + std::to_string(stream.compressed) + " bytes, needs the preset dictionary 0x" +
           Hex(*stream.dictionary, 8) + level + "\n";
  }
  if (stream.damage && !stream.damage->badChecksum) {
    const std::string where = stream.damage->cut ? "cut short by the file's end"
                                                 : "damaged at byte " + Offset(stream.damage->at);
    return line + "broken (" + stream.damage->Verdict() + "): " + where + ", after " +
           std::to_string(stream.damage->restored) + " bytes restored" + level + "\n";
  }
  return line + std::to_string(stream.compressed) + " bytes, restores to " +
         std::to_string(stream.restored) + " bytes" + level + ", Adler-32 " +
         (stream.adlerOk ? "good" : "bad (data error)") + "\n";
}

// One JSON object with the keys --info gives a zlib stream, and the offset.
std::string StreamJsonText(const std::string& file, std::int64_t size,
                           const codec::ZlibStreamFacts& stream) {
  const auto number = [](std::optional<std::int64_t> value) {
    return value ? std::to_string(*value) : std::string("null");
  };
  const bool reachedEnd = !stream.damage || stream.adler32.has_value();
  std::string json =
      "{\"file\": " + JsonString(file) + ", \"offset\": " + std::to_string(stream.offset) +
      ", \"kind\": \"zlib\", \"header\": \"" + Hex(stream.header[0], 2) + Hex(stream.header[1], 2) +
      "\", \"window\": " + std::to_string(1 << stream.WindowBits()) + ", \"level_hint\": \"" +
      codec::LevelHintName(stream.Hint()) + "\", \"dictionary\": " +
      (stream.dictionary ? "\"" + Hex(*stream.dictionary, 8) + "\"" : "null");
  json +=
      ", \"compressed\": " + number(reachedEnd ? std::optional(stream.compressed) : std::nullopt);
  json += ", \"restored\": " +
          number(stream.dictionary ? std::nullopt : std::optional(stream.restored));
  json += ", \"adler32\": " +
          (stream.adler32 ? "\"" + Hex(*stream.adler32, 8) + "\"" : std::string("null"));
  json += std::string(", \"adler32_ok\": ") +
          (stream.adler32 && !stream.dictionary ? (stream.adlerOk ? "true" : "false") : "null");
  json += ", \"end\": " + number(reachedEnd ? std::optional(stream.End()) : std::nullopt);
  json +=
      ", \"trailing\": " + number(reachedEnd ? std::optional(size - stream.End()) : std::nullopt);
  json += ", \"damage\": ";
  if (stream.damage) {
    json += "{\"at\": " + std::to_string(stream.damage->at) +
            ", \"restored\": " + std::to_string(stream.damage->restored) +
            ", \"verdict\": " + JsonString(stream.damage->Verdict()) + "}";
  } else {
    json += "null";
  }
  return json + ", \"made_by\": null}\n";
}

void ScanOne(const CommandLine& commandLine, const Text& name, BatchListener& listener) {
  const std::string file = TerminalText(name);
  // What trails each stream, in the JSON lines, is counted to the size the file has now.
  const std::int64_t size = codec::ReportedSize(CodecFileName(name));
  const auto print = [&](const codec::ZlibStreamFacts& stream) {
    if (commandLine.json) {
      toolkit::PrintToTerminal(StreamJsonText(file, size, stream), false);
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
      listener.FileFailed(destination, ErrorLineText(failure.what()));
    }
  }
}

void CompressOne(const CommandLine& commandLine, const Text& name, BatchListener& listener) {
  const bool standardInput = name == kStandardStreamName;
  const Text destination = commandLine.output.value_or(window::CompressFiles(name).destination);
  codec::ExactZlibSettings settings = commandLine.zlibSettings;
  if (commandLine.like) {
    throw codec::EZCompressionError("--like needs what the original was made with");
  }
  const bool exact = commandLine.exactZlib || commandLine.like;
  if (standardInput) {
    codec::StandardInput input(&listener);
    codec::StandardOutput output(&listener);
    codec::CompressSequentialExactly(input, output, settings);
    return;
  }
  if (commandLine.toStandardOutput) {
    codec::StandardOutput output(&listener);
    if (exact) {
      codec::CompressFileExactlyTo(CodecFileName(name), output, settings, &listener);
    } else {
      codec::CompressFileTo(CodecFileName(name), output, commandLine.level, &listener);
    }
    return;
  }
  if (exact) {
    codec::CompressFileExactly(CodecFileName(name), CodecFileName(destination), settings,
                               &listener);
  } else {
    codec::CompressFile(CodecFileName(name), CodecFileName(destination), commandLine.level,
                        &listener);
  }
}

void UncompressOrTestOne(const CommandLine& commandLine, const Text& name,
                         BatchListener& listener) {
  const std::int64_t offset = commandLine.offset.value_or(0);
  // A file named with an offset or a result's name is taken as named, as --test takes it.
  const bool asNamed = commandLine.offset || commandLine.output;
  const window::CommandFiles files = window::UncompressFiles(name);
  const Text source = asNamed ? name : files.source;
  if (commandLine.command == BatchCommand::kTest) {
    codec::TestFileAt(CodecFileName(name), offset, &listener);
    return;
  }
  if (commandLine.toStandardOutput) {
    codec::StandardOutput output(&listener);
    codec::UncompressFileAtTo(CodecFileName(source), offset, output, &listener);
    return;
  }
  const Text destination = commandLine.output   ? *commandLine.output
                           : commandLine.offset ? OffsetName(name, offset)
                                                : files.destination;
  codec::UncompressFileAt(CodecFileName(source), offset, CodecFileName(destination), &listener);
}

}  // namespace

bool IsStreamToolCommand(const CommandLine& commandLine) {
  return commandLine.command == BatchCommand::kScan ||
         commandLine.command == BatchCommand::kExtract || commandLine.offset ||
         commandLine.output || commandLine.exactZlib || commandLine.like;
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
      switch (commandLine.command) {
        case BatchCommand::kScan:
          ScanOne(commandLine, names[i], listener);
          break;
        case BatchCommand::kExtract:
          ExtractOne(commandLine, names[i], listener, outcome);
          break;
        case BatchCommand::kCompress:
          CompressOne(commandLine, names[i], listener);
          break;
        case BatchCommand::kUncompress:
        case BatchCommand::kTest:
          UncompressOrTestOne(commandLine, names[i], listener);
          break;
      }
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

Text OffsetName(const Text& name, std::int64_t offset) {
  return name + u"." + toolkit::FromUtf8(Hex(offset, 8));
}

}  // namespace faces
