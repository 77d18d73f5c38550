// What a command run from a terminal needs of it beyond PrintToTerminal (Toolkit.h): whether
// standard error is one, and Ctrl-C. No display, no toolkit application: the command line
// runs on these alone. toolkit/qt/QtTerminal.cpp (POSIX calls; the Linux build) and
// toolkit/win32/Win32Terminal.cpp implement them.
#pragma once

namespace toolkit {

// Whether standard error goes to a terminal (Windows: a console), where a progress line that
// rewrites itself can be read; false for a file or a pipe.
bool ErrorOutputIsTerminal();
// The same for standard output, where compressed data would only garble the screen.
bool StandardOutputIsTerminal();

// How many columns wide the terminal (Windows: the console's screen buffer) that standard
// error goes to is, as it is now; 0 when standard error is no terminal or its width is unknown.
unsigned ErrorOutputColumns();

// Ctrl-C for a command run from a terminal, and the other requests to stop a process (Linux:
// SIGINT, SIGTERM as `kill` and a shutdown send it, SIGHUP when the terminal goes; Windows:
// Ctrl-C or Ctrl-Break in the console). From construction to destruction the first of each no
// longer ends the process by the default action; one the process was started with ignored
// (`nohup`) stays ignored. With `endAtOnce`, for a command that has nothing to clean up (its
// result goes to standard output, or it writes nothing), it ends the process at once with
// ExitStatus(); a thread blocked writing to a pipe nobody reads cannot hold it up. Otherwise it
// sets the request that Requested() reads, so that the command stops and removes what it has
// begun; a second one of the same kind then ends the process as usual, should the command not
// stop. One at a time per process.
class InterruptWatch {
 public:
  explicit InterruptWatch(bool endAtOnce);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // True once Ctrl-C has been pressed (or another request above came). Cheap and safe from any
  // thread.
  static bool Requested();
  // The exit status of a command stopped that way, as a shell reports a process ended by the
  // signal: 130 for Ctrl-C (SIGINT), 143 for SIGTERM, 129 for SIGHUP. 130 before any request.
  static int ExitStatus();
};

}  // namespace toolkit
