#include <windows.h>

#include <atomic>

#include "toolkit/Terminal.h"

namespace toolkit {
namespace {

std::atomic<bool> interrupted{false};
std::atomic<bool> endAtOnce{false};

// Runs on a thread the system starts for the event. The first Ctrl-C is handled (the process
// goes on and the command stops itself); the next one is left to the default, which ends it.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (endAtOnce.load()) ::ExitProcess(130);
  return interrupted.exchange(true) ? FALSE : TRUE;
}

}  // namespace

bool ErrorOutputIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

InterruptWatch::InterruptWatch(bool atOnce) {
  interrupted.store(false);
  endAtOnce.store(atOnce);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptWatch::~InterruptWatch() {
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

bool InterruptWatch::Requested() {
  return interrupted.load(std::memory_order_relaxed);
}

}  // namespace toolkit
