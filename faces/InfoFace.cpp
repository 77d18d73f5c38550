#include "faces/InfoFace.h"

#include <algorithm>
#include <exception>

#include "faces/BatchRunner.h"
#include "faces/FailureTexts.h"
#include "faces/StreamReport.h"
#include "faces/StreamTools.h"
#include "toolkit/Terminal.h"
#include "toolkit/Toolkit.h"
#include "window/CodecFileName.h"

namespace faces {

int RunInfo(const CommandLine& commandLine) {
  // Nothing is written, so Ctrl-C has nothing to clean up.
  const toolkit::InterruptWatch interrupts(true);
  int status = 0;
  bool first = true;
  for (const Text& name : commandLine.fileNames) {
    std::string told;
    try {
      const codec::FileName file = window::CodecFileName(name);
      if (commandLine.offset) CheckOffsetWithin(name, *commandLine.offset);
      const codec::StreamFacts facts = codec::ExamineFile(file, commandLine.offset.value_or(0));
      const codec::MadeBySearch madeBy = codec::FindMadeByInFile(file, facts);
      told = commandLine.json ? InfoJson(name, facts, madeBy) : InfoBlock(name, facts, madeBy);
    } catch (const std::exception& failure) {
      std::string line = "zlibcompress: " + TerminalText(name) + ": " + FailureLine(failure);
      std::replace_if(
          line.begin(), line.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7F; }, '?');
      toolkit::PrintToTerminal(line + "\n", true);
      status = 1;
      continue;
    }
    if (!commandLine.json && !first) told = "\n" + told;
    first = false;
    toolkit::PrintToTerminal(told, false);
  }
  return status;
}

}  // namespace faces
