// The program's entry: one window, its event loop, exit code 0 when it is closed. No
// argument, environment setting or file of settings is read.
#include <cstdio>

#include "toolkit/Toolkit.h"
#include "window/UCompressFile.h"

int main(int /*argc*/, char** argv) {
  std::unique_ptr<toolkit::Application> application;
  try {
    application = toolkit::CreateApplication(argv[0]);
  } catch (const toolkit::ENoDisplay& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  window::TFCompressFile FCompressFile(*application);
  application->Run(FCompressFile.Form());
  return 0;
}
