// What the command line may say: nothing, one file name, --help or --version.
#pragma once

#include <string>
#include <vector>

#include "toolkit/FormDescription.h"

namespace window {

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  // kRun: the name for the name box, exactly as typed (a relative name resolves when a
  // command runs, as a typed one does); empty when none was given.
  toolkit::Text fileName;
  // kUsageError: the one line to print, without its line break.
  std::string error;
};

// Reads the arguments after the program's name. One name at most; "--" ends the options, so
// that a file whose name starts with "-" can be named. Any other option, or a second name, is
// a usage error.
CommandLine ParseCommandLine(const std::vector<toolkit::Text>& arguments);

// The texts --help and --version print, each ending in a line break.
std::string HelpText();
std::string VersionText();

}  // namespace window
