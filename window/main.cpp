// The program's entry: reads the command line and picks the face. A command option
// (--compress, --uncompress, --test, --info) runs the files named without any window or display and
// exits with the batch's status; with --gui, as the desktop's verbs run it, the same without
// a terminal, through the toolkit's progress dialog and boxes; otherwise (names for the name
// box, or none) it shows the one window and runs its event loop, exit code 0 when it is
// closed. 2 for a command line it
// cannot use. No environment setting or file of settings is read. Built a second time on
// Windows as the console companion zlibcompress-cli.exe (ZLIBCOMPRESS_COMMAND_LINE_ONLY),
// which answers the command line alone and opens no window. On Linux the window, the verbs'
// face and Qt are a module of their own, loaded only for them (ZLIBCOMPRESS_WINDOW_MODULE:
// toolkit/WindowModule.h), so that the command line links and loads no Qt library.
#include <string>

#include "codec/ProcessStart.h"
#include "faces/CommandLine.h"
#include "faces/CommandLineFace.h"
#include "faces/InfoFace.h"
#include "toolkit/Toolkit.h"
#ifdef ZLIBCOMPRESS_WINDOW_MODULE
#include "toolkit/WindowModule.h"
#else
#include "window/WindowFace.h"
#endif

int main(int argc, char** argv) {
  codec::PrepareProcess();
  const faces::CommandLine commandLine =
      faces::ParseCommandLine(toolkit::CommandLineArguments(argc, argv));
  switch (commandLine.action) {
    case faces::CommandLine::Action::kHelp:
#ifdef ZLIBCOMPRESS_COMMAND_LINE_ONLY
      toolkit::PrintToTerminal(faces::CompanionHelpText(), false);
#else
      toolkit::PrintToTerminal(faces::HelpText(), false);
#endif
      return 0;
    case faces::CommandLine::Action::kVersion:
      toolkit::PrintToTerminal(faces::VersionText(), false);
      return 0;
    case faces::CommandLine::Action::kUsageError:
      toolkit::PrintToTerminal(commandLine.error + "\n", true);
      return 2;
    case faces::CommandLine::Action::kInfo:
      return faces::RunInfo(commandLine);
    case faces::CommandLine::Action::kBatch:
      if (!commandLine.gui) return faces::RunCommandLine(commandLine);
#ifdef ZLIBCOMPRESS_COMMAND_LINE_ONLY
      toolkit::PrintToTerminal(
          "zlibcompress: --gui is for zlibcompress.exe, which shows the desktop's boxes\n", true);
      return 2;
#else
      break;
#endif
    case faces::CommandLine::Action::kRun:
#ifdef ZLIBCOMPRESS_COMMAND_LINE_ONLY
      // The console companion on Windows (see toolkit/win32/Win32Terminal.cpp): a shell waits
      // for it, so it would hold the console for as long as a window it opened stayed open.
      toolkit::PrintToTerminal(
          "zlibcompress: no command given; zlibcompress.exe opens the window (try --help)\n", true);
      return 2;
#else
      break;
#endif
  }
#ifdef ZLIBCOMPRESS_WINDOW_MODULE
  try {
    return toolkit::RunWindowModule(argc, argv);
  } catch (const toolkit::EWindowModuleMissing& failure) {
    toolkit::PrintToTerminal(std::string(failure.what()) + "\n", true);
    return 1;
  }
#else
  return window::RunWindowFace(commandLine, argv[0]);
#endif
}
