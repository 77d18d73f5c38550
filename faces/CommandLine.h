// What the command line may say: file names for the window (none, one, or several as the
// desktop's "Send to" and a drop on the program's icon pass them); --help or --version; or a
// command on files, run without the window (from a terminal, or with --gui from the desktop's
// verbs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/CompressionLevel.h"
#include "codec/ExactZlib.h"
#include "toolkit/FormDescription.h"

namespace faces {

using toolkit::Text;

// The commands the command line runs without the window.
// kScan lists the zlib streams inside each file, kExtract writes each of them restored.
enum class BatchCommand { kCompress, kUncompress, kTest, kScan, kExtract };

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError, kBatch };
  Action action = Action::kRun;
  // kUsageError: the one line to print, without its line break.
  std::string error;
  // kBatch: the command, its level (the default unless --level said otherwise; compress
  // only), whether the result goes to standard output, and whether it runs for the desktop
  // (--gui: the toolkit's progress dialog and boxes, no terminal).
  BatchCommand command = BatchCommand::kCompress;
  codec::TZCompressionLevel level = codec::TZCompressionLevel::zcDefault;
  bool toStandardOutput = false;
  bool gui = false;
  // kScan: the broken streams too (--all), and one JSON object per stream (--json).
  bool all = false;
  bool json = false;
  // --offset: the stream at this byte of each file (kUncompress, kTest, kExtract), or of the
  // --like original.
  std::optional<std::int64_t> offset;
  // --output: the one result's name (kCompress, kUncompress, kExtract with an offset).
  std::optional<toolkit::Text> output;
  // --zlib: zlib's own bytes for these settings (kCompress).
  bool exactZlib = false;
  codec::ExactZlibSettings zlibSettings;
  // --like: the file whose stream's settings kCompress reproduces.
  std::optional<toolkit::Text> like;
  // kRun: the names for the name box, possibly none; kBatch: the names the command acts on,
  // at least one ("-" is standard input). Exactly as typed, in their order (a relative name
  // resolves when a command runs, as a typed one does).
  std::vector<toolkit::Text> fileNames;
};

// The name that stands for standard input (and then for standard output as the result).
inline constexpr char16_t kStandardStreamName[] = u"-";

// Reads the arguments after the program's name; "--" ends the options, so that a file whose
// name starts with "-" can be named. --help or --version anywhere wins over the rest, as far
// as the parsing has come (the first usage error wins over what follows it).
// - No command option: any number of names, for the window; --level, --stdout and --gui need
//   a command.
// - One of --compress, --uncompress, --test (two are a usage error), and at least one name.
//   --level fastest|default|max (or --level=...) goes with --compress only: "fastest" stores
//   (zcNone), "default" is zcDefault, "max" zcMax, exactly as the window's level box maps
//   its "Fastest", "Default" and "Max".
// - --stdout, or "-" as a name, takes exactly one name with --compress or --uncompress, and
//   then writes the result to standard output; --test writes nothing and takes "-" among any
//   number of names, --stdout is a usage error there.
// - --gui goes with --compress or --uncompress, on files only: no --stdout, no "-".
// - --scan and --extract take files only (no "-", no --stdout); --all and --json go with
//   --scan.
// - --offset N (decimal, or hexadecimal after 0x) goes with --uncompress, --test, --extract,
//   and with --compress --like (the stream inside the original).
// - --output NAME (-o NAME) takes one file, with --compress or --uncompress, or --extract with
//   --offset; no --stdout, no --gui.
// - --zlib goes with --compress; --mem-level 1-9, --window-bits 9-15 and --strategy
//   default|filtered|huffman|rle|fixed with --zlib, which also takes --level 0-9 (or -0 ..
//   -9), zlib's levels, besides the named ones (fastest 0, default 6, max 9).
// - --like ORIGINAL goes with --compress, without --zlib or --level (it picks them).
// Any other option is a usage error.
CommandLine ParseCommandLine(const std::vector<toolkit::Text>& arguments);

// `text` in UTF-8 for a terminal. A lone surrogate U+DC80..U+DCFF stands for the byte
// 0x80..0xFF of a name that is not UTF-8 and prints as that byte; any other lone surrogate
// prints as U+FFFD.
std::string TerminalText(const toolkit::Text& text);

// The texts --help and --version print, each ending in a line break.
std::string HelpText();
std::string VersionText();

}  // namespace faces
