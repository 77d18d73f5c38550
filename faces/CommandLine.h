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
#include "codec/Operation.h"
#include "toolkit/FormDescription.h"

namespace faces {

using toolkit::Text;

// Which names stand for the standard streams: the command line's "-", or none (the window's
// names are files, "-" too, as its single command takes it).
enum class StandardStreamNames { kDash, kNone };

// What a command on files is asked to do, as the command line's options say it (or the
// window's buttons and level box, or a verb): passed whole to the batch (RunBatch).
struct CommandOptions {
  codec::Operation operation = codec::Operation::kCompress;
  // The level for kCompress: the default unless --level said otherwise.
  codec::TZCompressionLevel level = codec::kDefaultLevel;
  // The result goes to standard output (kCompress, kUncompress on one name).
  bool toStandardOutput = false;
  // Whether "-" stands for standard input.
  StandardStreamNames streams = StandardStreamNames::kNone;
  // Whether a failure's line says more than the window's box would (ExplainedFailureLine):
  // what a file that does not restore holds, the system's reason for a failed write. The
  // command line and the verbs do; the window's boxes keep their texts.
  bool explainFailures = false;
};

// The command line's tools for zlib data inside other files (StreamTools.h), beside the
// codec's operations: the streams inside each file listed (kScan), or each written restored
// (kExtract).
enum class StreamTool { kNone, kScan, kExtract };

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError, kBatch, kInfo };
  Action action = Action::kRun;
  // kUsageError: the one line to print, without its line break.
  std::string error;
  // kBatch: the command and its options ("-" standard input but with --gui), and whether it
  // runs for the desktop (--gui: the toolkit's progress dialog and boxes, no terminal).
  CommandOptions options;
  bool gui = false;
  // kBatch, --compress with the result on standard output: --force writes it to a terminal
  // too.
  bool force = false;
  // --scan or --extract (options.operation is then kTest or kUncompress, what each does to
  // the streams it finds).
  StreamTool tool = StreamTool::kNone;
  // kScan: the broken streams too (--all); kScan, kInfo: one JSON object per stream or file
  // (--json) instead of lines for a person.
  bool all = false;
  bool json = false;
  // --offset: the stream at this byte of each file (--uncompress, --test, --extract), or of
  // the --like original.
  std::optional<std::int64_t> offset;
  // --output: the one result's name (--compress, --uncompress, --extract with an offset).
  std::optional<toolkit::Text> output;
  // --zlib: zlib's own bytes for these settings (--compress).
  bool exactZlib = false;
  codec::ExactZlibSettings zlibSettings;
  // --like: the file whose stream's settings --compress reproduces.
  std::optional<toolkit::Text> like;
  // kRun: the names for the name box, possibly none; kBatch: the names the command acts on,
  // at least one ("-" is standard input); kInfo: the files to tell of, at least one. Exactly as
  // typed, in their order (a relative name resolves when a command runs, as a typed one does).
  std::vector<toolkit::Text> fileNames;
};

// The name that stands for standard input (and then for standard output as the result).
inline constexpr char16_t kStandardStreamName[] = u"-";

// Reads the arguments after the program's name; "--" ends the options, so that a file whose
// name starts with "-" can be named. --help or --version anywhere wins over the rest, as far
// as the parsing has come (the first usage error wins over what follows it); on Windows "/?"
// before "--" is --help.
// - No command option: any number of names, for the window; --level, --stdout and --gui need
//   a command.
// - One of --compress, --uncompress, --test, --scan, --extract (two are a usage error), and
//   at least one name.
//   --level NAME (or --level=NAME) goes with --compress only: NAME is a level's optionName
//   in codec::kCompressionLevels, exactly ("fastest" stores (zcNone), "default" is zcDefault,
//   "max" zcMax, the levels of the window's "Fastest", "Default" and "Max").
// - --stdout, or "-" as a name, takes exactly one name with --compress or --uncompress, and
//   then writes the result to standard output; --test writes nothing and takes "-" among any
//   number of names, --stdout is a usage error there.
// - --gui goes with --compress or --uncompress, on files only: no --stdout, no "-".
// - --force goes with --compress and a result on standard output (--stdout or "-").
// - --info (kInfo) on at least one file, "-" being a file of that name; --json goes with it
//   alone; --info with another command or option is a usage error.
// - --scan and --extract take files only (no "-", no --stdout); --all and --json go with
//   --scan.
// - --offset N (decimal, or hexadecimal after 0x) goes with --info, --uncompress, --test,
//   --extract, and with --compress --like (the stream inside the original); files only.
// - --output NAME (-o NAME) takes one file, with --compress or --uncompress, or --extract with
//   --offset; no --stdout, no --gui.
// - --zlib goes with --compress; --mem-level 1-9, --window-bits 9-15 and --strategy
//   default|filtered|huffman|rle|fixed with --zlib, which also takes --level 0-9 (or -0 ..
//   -9), zlib's levels, besides the named ones.
// - --like ORIGINAL goes with --compress, without --zlib or --level (it picks them).
// Any other option is a usage error.
CommandLine ParseCommandLine(const std::vector<toolkit::Text>& arguments);

// `text` in UTF-8 for a terminal. A lone surrogate U+DC80..U+DCFF stands for the byte
// 0x80..0xFF of a name that is not UTF-8 and prints as that byte; any other lone surrogate
// prints as U+FFFD.
std::string TerminalText(const toolkit::Text& text);

// The texts --help and --version print, each ending in a line break; CompanionHelpText()
// is the help of the console companion on Windows (zlibcompress-cli.exe, which runs the
// commands alone), which calls it by its own name.
std::string HelpText();
std::string CompanionHelpText();
std::string VersionText();

}  // namespace faces
