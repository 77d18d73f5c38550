#include "faces/CommandLine.h"

#include <optional>
#include <string_view>

#include "toolkit/ToolkitTexts.h"

namespace faces {
namespace {

using codec::TZCompressionLevel;

CommandLine UsageError(const std::string& what) {
  CommandLine result;
  result.action = CommandLine::Action::kUsageError;
  result.error = "zlibcompress: " + what + " (try --help)";
  return result;
}

std::optional<TZCompressionLevel> LevelNamed(const toolkit::Text& name) {
  const std::optional<std::string> bytes = toolkit::ToUtf8(name);
  if (!bytes) return std::nullopt;
  if (const codec::CompressionLevelRow* row = codec::LevelWithOptionName(*bytes)) {
    return row->level;
  }
  return std::nullopt;
}

// The names --level takes, in the levels' order, each with its note in brackets when
// `withHelp`, joined by `between` and, before the last, by `beforeLast`: "fastest|default|max",
// "fastest, default or max".
std::string LevelNames(std::string_view between, std::string_view beforeLast, bool withHelp) {
  std::vector<std::string> names;
  for (const codec::CompressionLevelRow& row : codec::kCompressionLevels) {
    if (row.optionName.empty()) continue;
    std::string name(row.optionName);
    if (withHelp && !row.optionHelp.empty()) name += " (" + std::string(row.optionHelp) + ")";
    names.push_back(std::move(name));
  }
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += i + 1 == names.size() ? beforeLast : between;
    joined += names[i];
  }
  return joined;
}

std::optional<codec::Operation> CommandNamed(const toolkit::Text& option) {
  if (option == u"--compress") return codec::Operation::kCompress;
  if (option == u"--uncompress") return codec::Operation::kUncompress;
  if (option == u"--test") return codec::Operation::kTest;
  return std::nullopt;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<toolkit::Text>& arguments) {
  std::optional<codec::Operation> command;
  std::optional<TZCompressionLevel> level;
  bool toStandardOutput = false;
  bool gui = false;
  std::vector<toolkit::Text> names;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const toolkit::Text& argument = arguments[i];
    if (optionsEnded || argument.size() < 2 || argument[0] != u'-') {
      names.push_back(argument);
      continue;
    }
    if (argument == u"--") {
      optionsEnded = true;
    } else if (argument == u"--help") {
      CommandLine result;
      result.action = CommandLine::Action::kHelp;
      return result;
    } else if (argument == u"--version") {
      CommandLine result;
      result.action = CommandLine::Action::kVersion;
      return result;
    } else if (const auto named = CommandNamed(argument)) {
      if (command && *command != *named) {
        return UsageError("one of --compress, --uncompress and --test at most");
      }
      command = named;
    } else if (argument == u"--level" || argument.starts_with(u"--level=")) {
      toolkit::Text value;
      if (argument == u"--level") {
        if (i + 1 == arguments.size()) {
          return UsageError("--level needs " + LevelNames(", ", " or ", false));
        }
        value = arguments[++i];
      } else {
        value = argument.substr(8);
      }
      level = LevelNamed(value);
      if (!level) return UsageError("unknown level '" + TerminalText(value) + "'");
    } else if (argument == u"--stdout") {
      toStandardOutput = true;
    } else if (argument == u"--gui") {
      gui = true;
    } else {
      return UsageError("unknown option '" + TerminalText(argument) + "'");
    }
  }

  CommandLine result;
  if (!command) {
    if (level) return UsageError("--level goes with --compress");
    if (toStandardOutput) return UsageError("--stdout goes with --compress or --uncompress");
    if (gui) return UsageError("--gui goes with --compress or --uncompress");
    result.fileNames = std::move(names);
    return result;
  }
  if (names.empty()) return UsageError("no file named");
  if (level && *command != codec::Operation::kCompress) {
    return UsageError("--level goes with --compress");
  }
  bool fromStandardInput = false;
  for (const auto& name : names) fromStandardInput |= name == kStandardStreamName;
  if (gui) {
    if (*command == codec::Operation::kTest) {
      return UsageError("--gui goes with --compress or --uncompress");
    }
    if (toStandardOutput || fromStandardInput) {
      return UsageError("--gui writes files, so takes no --stdout or '-'");
    }
  }
  if (*command == codec::Operation::kTest) {
    if (toStandardOutput) return UsageError("--test writes nothing, so takes no --stdout");
  } else if ((toStandardOutput || fromStandardInput) && names.size() > 1) {
    return UsageError("--stdout and '-' take one file name");
  }
  result.action = CommandLine::Action::kBatch;
  result.options.operation = *command;
  result.options.level = level.value_or(codec::kDefaultLevel);
  result.options.toStandardOutput =
      *command != codec::Operation::kTest && (toStandardOutput || fromStandardInput);
  // The verbs' names are files (the parser refuses "-" with --gui).
  result.options.streams = gui ? StandardStreamNames::kNone : StandardStreamNames::kDash;
  result.gui = gui;
  result.fileNames = std::move(names);
  return result;
}

std::string TerminalText(const toolkit::Text& text) {
  if (auto bytes = toolkit::ToUtf8(text)) return *std::move(bytes);
  // A half of a surrogate pair that stands for no byte has no UTF-8: it prints as U+FFFD.
  toolkit::Text shown = text;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const char16_t c = shown[i];
    const bool pair = c >= 0xD800 && c < 0xDC00 && i + 1 < shown.size() && shown[i + 1] >= 0xDC00 &&
                      shown[i + 1] < 0xE000;
    if (pair) {
      ++i;
    } else if (c >= 0xD800 && c < 0xE000 && (c < 0xDC80 || c > 0xDCFF)) {
      shown[i] = u'\uFFFD';
    }
  }
  return toolkit::ToUtf8(shown).value_or(std::string());
}

std::string HelpText() {
  return "Usage: zlibcompress [FILE...]\n"
         "       zlibcompress --compress [--level " +
         LevelNames("|", "|", false) +
         "] [--stdout] FILE...\n"
         "       zlibcompress --uncompress [--stdout] FILE...\n"
         "       zlibcompress --test FILE...\n"
         "       zlibcompress --gui --compress|--uncompress FILE...\n"
         "With no command, opens the window with the FILEs in its name box, when given\n"
         "(several show each in double quotes; Compress and Uncompress then do each).\n"
         "Compress writes FILE.zip, one zlib stream (not a ZIP archive); Uncompress restores\n"
         "FILE from FILE.zip (or NAME from NAME.zip, any case of .zip).\n"
         "  --compress    compress each FILE into FILE.zip\n"
         "  --uncompress  restore each FILE.zip (or FILE from FILE.zip)\n"
         "  --test        check each compressed FILE, named as it is, whole (its data\n"
         "                and Adler-32); writes nothing\n"
         "  --level L     " +
         LevelNames(", ", ", or ", true) +
         "\n"
         "  --stdout      write the result to standard output (one FILE)\n"
         "  --gui         as the desktop's verbs run: no window, a progress dialog when\n"
         "                it takes long, and one error box naming each file that failed\n"
         "  -             as FILE: read standard input, write standard output\n"
         "  --            end of options: a FILE may then start with '-'\n"
         "  --help        print this text and exit\n"
         "  --version     print the version and exit\n"
         "An existing destination is replaced only by a complete file; a failure leaves it\n"
         "as it was and nothing else behind. Each failure is one line on standard error.\n"
         "Exit status: 0 all done, 1 a file failed (the others are still done), 2 usage\n"
#ifdef _WIN32
         "error, 130 interrupted (Ctrl-C).\n"
         "In a console, run the commands with zlibcompress-cli.exe (beside zlibcompress.exe):\n"
         "the console waits for it and gets its exit status; zlibcompress.exe runs them\n"
         "too, writing to the console it was started from, but only a batch file waits for\n"
         "it.\n"
#else
         "error, 130 interrupted (Ctrl-C), 143 stopped by SIGTERM, 129 by SIGHUP.\n"
#endif
      ;
}

std::string VersionText() {
  return "zlibcompress " ZLIBCOMPRESS_VERSION "\n";
}

}  // namespace faces
