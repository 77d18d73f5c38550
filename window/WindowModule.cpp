// The entry of the Linux build's window module (toolkit/WindowModule.h): the one name it
// exports. The program has done what main() does first (codec::PrepareProcess) and found the
// command line to be one for a window; the arguments are read again here, so that no C++ type
// crosses between the two files.
#include "toolkit/WindowModule.h"
#include "faces/CommandLine.h"
#include "toolkit/Toolkit.h"
#include "window/WindowFace.h"

extern "C" __attribute__((visibility("default"))) int zlibcompress_window_main(int argc,
                                                                               char** argv) {
  return window::RunWindowFace(faces::ParseCommandLine(toolkit::CommandLineArguments(argc, argv)),
                               argv[0]);
}
