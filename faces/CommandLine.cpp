#include "faces/CommandLine.h"

#include <algorithm>
#include <limits>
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

std::optional<StreamTool> ToolNamed(const toolkit::Text& option) {
  if (option == u"--scan") return StreamTool::kScan;
  if (option == u"--extract") return StreamTool::kExtract;
  return std::nullopt;
}

// A whole number in decimal, or hexadecimal after 0x, from `least` to `most`.
std::optional<std::int64_t> NumberNamed(const toolkit::Text& text, std::int64_t least,
                                        std::int64_t most) {
  const bool hex = text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X');
  const int base = hex ? 16 : 10;
  if (text.empty() || (hex ? text.size() - 2 : text.size()) > 18) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = hex ? 2 : 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    int digit = -1;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    if (hex && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    if (hex && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * base + digit;
  }
  if (value < least || value > most) return std::nullopt;
  return value;
}

std::optional<int> StrategyNamed(const toolkit::Text& name) {
  for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
    if (TerminalText(name) == codec::ExactStrategyName(strategy)) return strategy;
  }
  return std::nullopt;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<toolkit::Text>& arguments) {
  std::optional<codec::Operation> command;
  std::optional<StreamTool> tool;
  TZCompressionLevel level = codec::kDefaultLevel;
  bool levelNamed = false;
  int zlibLevel = -1;  // a numbered level, when given
  bool toStandardOutput = false;
  bool gui = false;
  bool force = false;
  bool info = false;
  bool all = false;
  bool json = false;
  bool exactZlib = false;
  bool zlibSettingGiven = false;
  codec::ExactZlibSettings settings;
  std::optional<std::int64_t> offset;
  std::optional<toolkit::Text> output;
  std::optional<toolkit::Text> like;
  std::vector<toolkit::Text> names;
  bool optionsEnded = false;
  // The value of the option `name` at argument i: the next argument, or what follows "=".
  const auto valueOf = [&](const toolkit::Text& name,
                           std::size_t& i) -> std::optional<toolkit::Text> {
    const toolkit::Text& argument = arguments[i];
    if (argument == name) {
      if (i + 1 == arguments.size()) return std::nullopt;
      return arguments[++i];
    }
    return argument.substr(name.size() + 1);
  };
  const auto isOption = [](const toolkit::Text& argument, const toolkit::Text& name) {
    return argument == name || argument.starts_with(name + u"=");
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const toolkit::Text& argument = arguments[i];
#ifdef _WIN32
    // What every Windows console program answers with its help.
    if (!optionsEnded && argument == u"/?") {
      CommandLine result;
      result.action = CommandLine::Action::kHelp;
      return result;
    }
#endif
    if (optionsEnded || argument.size() < 2 || argument[0] != u'-') {
      names.push_back(argument);
      continue;
    }
    if (argument.size() == 2 && argument[1] >= u'0' && argument[1] <= u'9') {
      zlibLevel = argument[1] - u'0';
      levelNamed = false;
    } else if (isOption(argument, u"--offset")) {
      const auto value = valueOf(u"--offset", i);
      if (!value) return UsageError("--offset needs a byte offset");
      offset = NumberNamed(*value, 0, std::numeric_limits<std::int64_t>::max() >> 4);
      if (!offset) return UsageError("bad offset '" + TerminalText(*value) + "'");
    } else if (argument == u"-o" || isOption(argument, u"--output")) {
      const auto value = valueOf(argument == u"-o" ? u"-o" : u"--output", i);
      if (!value || value->empty()) return UsageError("--output needs a file name");
      output = value;
    } else if (isOption(argument, u"--like")) {
      const auto value = valueOf(u"--like", i);
      if (!value || value->empty()) return UsageError("--like needs the original file");
      like = value;
    } else if (isOption(argument, u"--mem-level") || isOption(argument, u"--window-bits")) {
      const bool memLevel = isOption(argument, u"--mem-level");
      const auto value = valueOf(memLevel ? u"--mem-level" : u"--window-bits", i);
      const auto number =
          value ? NumberNamed(*value, memLevel ? 1 : 9, memLevel ? 9 : 15) : std::nullopt;
      if (!number) {
        return UsageError(memLevel ? "--mem-level needs 1 to 9" : "--window-bits needs 9 to 15");
      }
      (memLevel ? settings.memLevel : settings.windowBits) = static_cast<int>(*number);
      zlibSettingGiven = true;
    } else if (isOption(argument, u"--strategy")) {
      const auto value = valueOf(u"--strategy", i);
      const auto strategy = value ? StrategyNamed(*value) : std::nullopt;
      if (!strategy) {
        return UsageError("--strategy needs default, filtered, huffman, rle or fixed");
      }
      settings.strategy = *strategy;
      zlibSettingGiven = true;
    } else if (argument == u"--zlib") {
      exactZlib = true;
    } else if (argument == u"--all") {
      all = true;
    } else if (argument == u"--json") {
      json = true;
    } else if (const auto namedTool = ToolNamed(argument)) {
      if (command || (tool && *tool != *namedTool)) {
        return UsageError("one of --compress, --uncompress, --test, --scan and --extract at most");
      }
      tool = namedTool;
    } else if (argument == u"--") {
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
      if (tool || (command && *command != *named)) {
        return UsageError("one of --compress, --uncompress, --test, --scan and --extract at most");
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
      const auto named = LevelNamed(value);
      zlibLevel = -1;
      levelNamed = named.has_value();
      if (named) level = *named;
      if (!named) {
        const auto number = NumberNamed(value, 0, 9);
        if (!number || value.size() != 1) {
          return UsageError("unknown level '" + TerminalText(value) + "'");
        }
        zlibLevel = static_cast<int>(*number);
      }
    } else if (argument == u"--stdout") {
      toStandardOutput = true;
    } else if (argument == u"--gui") {
      gui = true;
    } else if (argument == u"--force") {
      force = true;
    } else if (argument == u"--info") {
      info = true;
    } else {
      return UsageError("unknown option '" + TerminalText(argument) + "'");
    }
  }

  CommandLine result;
  if (info) {
    if (command || tool) return UsageError("--info goes with no other command");
    if (levelNamed || zlibLevel >= 0 || toStandardOutput || gui || force || all || exactZlib ||
        zlibSettingGiven || output || like) {
      return UsageError("--info takes only --json and --offset");
    }
    if (names.empty()) return UsageError("no file named");
    // --info reads a file twice (what it holds, then the settings that made it): not a pipe.
    if (std::find(names.begin(), names.end(), kStandardStreamName) != names.end()) {
      return UsageError("--info reads files only, so takes no '-'");
    }
    result.action = CommandLine::Action::kInfo;
    result.json = json;
    result.offset = offset;
    result.fileNames = std::move(names);
    return result;
  }
  const bool anyStreamOption =
      all || json || exactZlib || zlibSettingGiven || offset || output || like;
  // The tools are commands too: what they do to each stream they find.
  if (tool)
    command = *tool == StreamTool::kScan ? codec::Operation::kTest : codec::Operation::kUncompress;
  if (!command) {
    if (force) return UsageError("--force goes with --compress");
    if (anyStreamOption) return UsageError("these options go with a command");
    if (levelNamed || zlibLevel >= 0) return UsageError("--level goes with --compress");
    if (toStandardOutput) return UsageError("--stdout goes with --compress or --uncompress");
    if (gui) return UsageError("--gui goes with --compress or --uncompress");
    result.fileNames = std::move(names);
    return result;
  }
  if (names.empty()) return UsageError("no file named");
  if ((levelNamed || zlibLevel >= 0) && *command != codec::Operation::kCompress) {
    return UsageError("--level goes with --compress");
  }
  bool fromStandardInput = false;
  for (const auto& name : names) fromStandardInput |= name == kStandardStreamName;
  const bool compress = *command == codec::Operation::kCompress;
  const bool scan = tool == StreamTool::kScan;
  const bool extract = tool == StreamTool::kExtract;
  if (all && !scan) return UsageError("--all goes with --scan");
  if (json && !scan) return UsageError("--json goes with --scan or --info");
  if (tool && (toStandardOutput || fromStandardInput)) {
    return UsageError("--scan and --extract read files only, so take no --stdout or '-'");
  }
  if (exactZlib && !compress) return UsageError("--zlib goes with --compress");
  if (zlibSettingGiven && !exactZlib) {
    return UsageError("--mem-level, --window-bits and --strategy go with --zlib");
  }
  if (zlibLevel >= 0 && !exactZlib) {
    // A numbered level is a row of the levels' table that says it stands for that zlib level.
    const codec::CompressionLevelRow* row = nullptr;
    for (const codec::CompressionLevelRow& candidate : codec::kCompressionLevels) {
      const int candidateLevel = candidate.zlibLevel < 0 ? 6 : candidate.zlibLevel;
      if (candidateLevel == zlibLevel && !row) row = &candidate;
    }
    if (!row) return UsageError("unknown level '" + std::to_string(zlibLevel) + "'");
    level = row->level;
  }
  if (like) {
    if (!compress) return UsageError("--like goes with --compress");
    if (exactZlib || levelNamed || zlibLevel >= 0) {
      return UsageError("--like picks the settings itself: no --zlib or --level");
    }
  }
  if (offset && (compress ? !like : scan)) {
    return UsageError("--offset goes with --uncompress, --test, --extract and --like");
  }
  if (offset && fromStandardInput) return UsageError("--offset reads files, so takes no '-'");
  if (output) {
    if (names.size() > 1) return UsageError("--output takes one file name");
    if (*command == codec::Operation::kTest) {
      return UsageError("--output goes with --compress, --uncompress or --extract");
    }
    if (extract && !offset) return UsageError("--extract --output takes --offset (one stream)");
    if (toStandardOutput || fromStandardInput) {
      return UsageError("--output writes a file, so takes no --stdout or '-'");
    }
  }
  if (gui && (anyStreamOption || tool)) {
    return UsageError("--gui goes with --compress or --uncompress alone");
  }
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
  const bool toStream =
      *command != codec::Operation::kTest && (toStandardOutput || fromStandardInput);
  if (force && (*command != codec::Operation::kCompress || !toStream)) {
    return UsageError("--force goes with --compress to standard output");
  }
  result.action = CommandLine::Action::kBatch;
  result.force = force;
  result.options.operation = *command;
  result.options.level = level;
  result.tool = tool.value_or(StreamTool::kNone);
  result.all = all;
  result.json = json;
  result.offset = offset;
  result.output = output;
  result.exactZlib = exactZlib;
  result.zlibSettings = settings;
  if (exactZlib) {
    result.zlibSettings.level = zlibLevel >= 0 ? zlibLevel : codec::ZlibLevel(level);
  }
  result.like = like;
  result.options.toStandardOutput = toStream;
  // The verbs' names are files (the parser refuses "-" with --gui).
  result.options.streams = gui ? StandardStreamNames::kNone : StandardStreamNames::kDash;
  result.options.explainFailures = true;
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
         "       zlibcompress --compress --zlib [--level 0-9] [--mem-level M]\n"
         "                    [--window-bits W] [--strategy S] [-o NAME] FILE...\n"
         "       zlibcompress --compress --like ORIGINAL [--offset N] [-o NAME] FILE\n"
         "       zlibcompress --uncompress [--offset N] [-o NAME] [--stdout] FILE...\n"
         "       zlibcompress --test [--offset N] FILE...\n"
         "       zlibcompress --scan [--all] [--json] FILE...\n"
         "       zlibcompress --extract [--offset N [-o NAME]] FILE...\n"
         "       zlibcompress --info [--json] [--offset N] FILE...\n"
         "       zlibcompress --gui --compress|--uncompress FILE...\n"
         "With no command, opens the window with the FILEs in its name box, when given\n"
         "(several show each in double quotes; Compress and Uncompress then do each).\n"
         "Compress writes FILE.zip, one zlib stream (not a ZIP archive); Uncompress restores\n"
         "FILE from FILE.zip (or NAME from NAME.zip, any case of .zip).\n"
         "  --compress    compress each FILE into FILE.zip\n"
         "  --uncompress  restore each FILE.zip (or FILE from FILE.zip)\n"
         "  --test        check each compressed FILE, named as it is, whole (its data\n"
         "                and Adler-32); writes nothing\n"
         "  --info        tell what each FILE holds: a zlib stream (its header, where it\n"
         "                ends, the bytes after it, where it breaks, the zlib settings\n"
         "                that made it), gzip, a ZIP archive, raw deflate, empty, unknown\n"
         "  --level L     " +
         LevelNames(", ", ", or ", true) +
         ", or\n"
         "                0-9 (or -0 .. -9): zlib's levels and headers, about zlib's\n"
         "                size at that level (with --zlib, zlib's own bytes)\n"
         "  --stdout      write the result to standard output (one FILE)\n"
         "  --force       with --compress: write to standard output also when it is a\n"
         "                terminal, which is refused otherwise\n"
         "  --scan        list the zlib streams inside each FILE, one line each: offset,\n"
         "                bytes, bytes restored, level hint, Adler-32\n"
         "  --all         with --scan: broken streams too, with where they break\n"
         "  --json        with --info: one JSON object per FILE, one line each; with\n"
         "                --scan, one per stream\n"
         "  --extract     restore each stream inside FILE into FILE.OFFSET (8 hex digits)\n"
         "  --offset N    the stream at byte N of FILE (decimal, or hex after 0x); with\n"
         "                --like, of ORIGINAL; with --info, what FILE holds from there\n"
         "  -o, --output NAME  the result into NAME (one FILE, used as named)\n"
         "  --zlib        compress with this build's zlib itself, on one thread: zlib's\n"
         "                own bytes for the settings (window bits 15, mem level 8 and the\n"
         "                default strategy unless given)\n"
         "  --mem-level M, --window-bits W (9-15), --strategy default|filtered|huffman|\n"
         "                rle|fixed: zlib's settings, with --zlib\n"
         "  --like ORIGINAL  with --compress: compress with the zlib settings that made\n"
         "                ORIGINAL's stream (zlib or raw deflate, written the same way),\n"
         "                and tell the new size against the original's (status 1 when no\n"
         "                setting makes it)\n"
         "  --gui         as the desktop's verbs run: no window, a progress dialog when\n"
         "                it takes long, and one error box naming each file that failed\n"
         "  -             as FILE: read standard input, write standard output\n"
         "  --            end of options: a FILE may then start with '-'\n"
         "  --help        print this text and exit\n"
         "  --version     print the version and exit\n"
#ifdef _WIN32
         "A FILE with * or ? in its last part stands for every name that matches it (none:\n"
         "the FILE as it is). /? prints this text too.\n"
#endif
         "Streams inside other files (a game's archive, a PNG, a PDF):\n"
         "  zlibcompress --scan game.pak; zlibcompress --extract game.pak\n"
         "  (edit game.pak.00001a3f)\n"
         "  zlibcompress --compress --like game.pak --offset 0x1a3f game.pak.00001a3f\n"
         "  then put game.pak.00001a3f.zip in the old stream's place when it fits.\n"
         "An existing destination is replaced only by a complete file; a failure leaves it\n"
         "as it was and nothing else behind. Each failure is one line on standard error,\n"
         "saying what the file holds when it does not restore (\"data error. (a gzip\n"
         "file, not a zlib stream)\") and why a write failed; so are bytes after a\n"
         "stream, which a restore ignores (status 0).\n"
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

std::string CompanionHelpText() {
  // The program's help, line by line, as the companion runs it: by its own name, without
  // what only the windowed program does (the window, --gui, where to run the commands).
  const std::string program = HelpText();
  std::string text;
  bool skipContinuation = false;
  bool first = true;
  for (std::size_t at = 0; at < program.size();) {
    const std::size_t end = program.find('\n', at) + 1;
    std::string line = program.substr(at, end - at);
    at = end;
    const bool continuation = line.starts_with("                ");
    if (skipContinuation && continuation) continue;
    skipContinuation = false;
    if (line.starts_with("Usage: zlibcompress [FILE...]") || line.starts_with("(several show") ||
        line.starts_with("In a console, run the commands") ||
        line.starts_with("the console waits") || line.starts_with("too, writing to the console") ||
        line.starts_with("it.\n")) {
      continue;
    }
    if (line.find("--gui") != std::string::npos) {
      skipContinuation = true;
      continue;
    }
    if (line.starts_with("With no command, opens the window")) {
      text +=
          "The console companion of zlibcompress.exe: runs its commands in this console,\n"
          "which waits for it, and opens no window (zlibcompress.exe opens the window).\n";
      continue;
    }
    if (line.starts_with("       zlibcompress ") && first) {
      line.replace(0, 7, "Usage: ");
      first = false;
    }
    for (std::size_t name = line.find("zlibcompress "); name != std::string::npos;
         name = line.find("zlibcompress ", name + 1)) {
      line.insert(name + 12, "-cli");
    }
    // The usage's continuation lines line up under the longer name.
    if (line.starts_with("                    [")) line.insert(0, "    ");
    text += line;
  }
  return text;
}

std::string VersionText() {
  return "zlibcompress " ZLIBCOMPRESS_VERSION "\n";
}

}  // namespace faces
