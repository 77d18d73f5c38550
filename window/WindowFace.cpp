#include "window/WindowFace.h"

#include <cstdio>
#include <memory>

#include "faces/VerbFace.h"
#include "toolkit/Toolkit.h"
#include "window/UCompressFile.h"

namespace window {

int RunWindowFace(const faces::CommandLine& commandLine, const char* programPath) {
  std::unique_ptr<toolkit::Application> application;
  try {
    application = toolkit::CreateApplication(programPath);
  } catch (const toolkit::ENoDisplay& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  if (commandLine.action == faces::CommandLine::Action::kBatch) {
    return faces::RunVerb(*application, commandLine);
  }
  TFCompressFile FCompressFile(*application);
  FCompressFile.SetFileNames(commandLine.fileNames);
  application->Run(FCompressFile.Form());
  return 0;
}

}  // namespace window
