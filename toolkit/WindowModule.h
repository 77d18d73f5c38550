// The Linux build keeps its window out of the program the user runs: the window, the verbs'
// dialogs and Qt itself are a module installed beside it, loaded only when a window or a box
// is due, so that a command-line run starts as fast as the codec alone allows (Qt's fifty
// libraries took most of a --version's time) and runs where the module is absent.
// toolkit/qt/QtWindowModule.cpp loads it; window/WindowModule.cpp is its entry. The Windows
// build links its native window into the program and has no module.
#pragma once

#include <stdexcept>

namespace toolkit {

// The entry the module exports, as a C name, and its type: it takes main()'s arguments,
// runs the window (or, with --gui, the verbs' face) and returns the process's exit status.
inline constexpr char kWindowEntryName[] = "zlibcompress_window_main";
using WindowEntry = int(int argc, char** argv);

// Loads the module from the one place the build and the package put it, found from the
// running executable's own file (its folder, then ZLIBCOMPRESS_WINDOW_MODULE relative to it;
// never a search path, an environment setting or the current folder, so nothing from outside
// chooses the code loaded), and only where it and each folder from "/" down to it are owned by
// root or this user and written by no one else (a sticky folder aside; a group's write only for
// root's group or this user's), so that no other user chooses it either; and returns its
// entry's result for `argc`/`argv`. The module stays loaded until the process ends. Raises
// EWindowModuleMissing when it cannot be loaded, another user may change it, or it holds no entry.
int RunWindowModule(int argc, char** argv);

// The window's module could not be loaded; what() is the one line to print.
class EWindowModuleMissing : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace toolkit
