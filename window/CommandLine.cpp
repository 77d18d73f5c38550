#include "window/CommandLine.h"

namespace window {
namespace {

std::string Narrow(const toolkit::Text& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

CommandLine UsageError(const std::string& what) {
  return {CommandLine::Action::kUsageError, {}, "zlibcompress: " + what + " (try --help)"};
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<toolkit::Text>& arguments) {
  CommandLine result;
  bool optionsEnded = false;
  bool named = false;
  for (const auto& argument : arguments) {
    if (!optionsEnded && argument == u"--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && argument.size() > 1 && argument[0] == u'-') {
      if (argument == u"--help") return {CommandLine::Action::kHelp, {}, {}};
      if (argument == u"--version") return {CommandLine::Action::kVersion, {}, {}};
      return UsageError("unknown option '" + Narrow(argument) + "'");
    }
    if (named) return UsageError("one file name at most");
    result.fileName = argument;
    named = true;
  }
  return result;
}

std::string HelpText() {
  return "Usage: zlibcompress [FILE]\n"
         "Opens the window, with FILE in its name box when given. Compress writes FILE.zip,\n"
         "one zlib stream (not a ZIP archive); Uncompress restores FILE from FILE.zip.\n"
         "  --help     print this text and exit\n"
         "  --version  print the version and exit\n";
}

std::string VersionText() {
  return "zlibcompress " ZLIBCOMPRESS_VERSION "\n";
}

}  // namespace window
