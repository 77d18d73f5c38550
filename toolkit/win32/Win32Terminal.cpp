#include <windows.h>

#include <algorithm>
#include <atomic>

#include "toolkit/Terminal.h"
#include "toolkit/Toolkit.h"

namespace toolkit {
namespace {

std::atomic<bool> interrupted{false};
std::atomic<bool> endAtOnce{false};

// Whether `which` is a handle the process was given: a file, a pipe or a console. A windowed
// program started from a console without redirection has none (or one of no known type).
bool Given(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  ::SetLastError(NO_ERROR);
  return ::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

// The command line is answered by two programs built from the same sources:
// zlibcompress-cli.exe, a console program, which every shell waits for and hands its console,
// its pipes and its Ctrl-C, and which is what the help and the README point a console user to;
// and zlibcompress.exe, the windowed one, which a script may still give a command. The
// windowed one has no console of its own: once, before its first line or its first look at
// Ctrl-C, it attaches to the console of whatever started it and writes there where it was
// given no handle. A handle it was given (a redirection, a script's pipe) is used as it is,
// never replaced. Standard input is not taken from that console: the shell that started a
// windowed program reads it too, unless it waits (a batch file does). The console program
// has every handle already and attaches to nothing.
void UseStartingConsole() {
  static const bool attached = [] {
    const bool output = Given(STD_OUTPUT_HANDLE);
    const bool error = Given(STD_ERROR_HANDLE);
    if (output && error) return false;
    // Fails when the parent has no console (Explorer, a shortcut) or this process has one.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return false;
    // Kept open for the life of the process, as a standard handle is.
    const HANDLE console =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return false;
    if (!output) ::SetStdHandle(STD_OUTPUT_HANDLE, console);
    if (!error) ::SetStdHandle(STD_ERROR_HANDLE, console);
    return true;
  }();
  static_cast<void>(attached);
}

// Runs on a thread the system starts for the event. The first Ctrl-C is handled (the process
// goes on and the command stops itself); the next one is left to the default, which ends it.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // As _exit() on Linux: no static destructors or DLL detach while the command's threads are
  // still running (one may be blocked on a pipe nobody reads).
  if (endAtOnce.load()) ::TerminateProcess(::GetCurrentProcess(), 130);
  return interrupted.exchange(true) ? FALSE : TRUE;
}

}  // namespace

void PrintToTerminal(const std::string& text, bool error) {
  UseStartingConsole();
  const HANDLE out = ::GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  // The bytes as they are (UTF-8 from the texts), with no CRT translation of "\n".
  DWORD written = 0;
  ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

bool ErrorOutputIsTerminal() {
  UseStartingConsole();
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool StandardOutputIsTerminal() {
  UseStartingConsole();
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

unsigned ErrorOutputColumns() {
  UseStartingConsole();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  // A line wraps at the buffer's width; the window may show fewer columns of it.
  const int window = info.srWindow.Right - info.srWindow.Left + 1;
  return static_cast<unsigned>(std::max(0, std::min<int>(info.dwSize.X, window)));
}

InterruptWatch::InterruptWatch(bool atOnce) {
  UseStartingConsole();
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

int InterruptWatch::ExitStatus() {
  return 130;
}

}  // namespace toolkit
