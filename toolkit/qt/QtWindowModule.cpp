// The window's module, loaded by its fixed place beside the executable: POSIX calls, no Qt
// type (Qt arrives with the module).
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "toolkit/WindowModule.h"

namespace toolkit {
namespace {

// The running executable's folder, from the kernel's own link to its file: argv[0] and PATH
// say what the caller chose, which need not be this file.
std::string ExecutableFolder() {
  std::string target(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
    throw EWindowModuleMissing(std::string("zlibcompress: cannot find its own file to load its "
                                           "window from (/proc/self/exe: ") +
                               std::strerror(length < 0 ? errno : ENAMETOOLONG) + ")");
  }
  target.resize(static_cast<std::size_t>(length));
  return target.substr(0, target.rfind('/'));
}

}  // namespace

int RunWindowModule(int argc, char** argv) {
  const std::string path = ExecutableFolder() + "/" + ZLIBCOMPRESS_WINDOW_MODULE;
  // A name holding a '/' is opened as it is, never looked for along a search path.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    throw EWindowModuleMissing(std::string("zlibcompress: cannot load its window (") + ::dlerror() +
                               "); the command line runs without it (try --help)");
  }
  void* entry = ::dlsym(module, kWindowEntryName);
  if (entry == nullptr) {
    throw EWindowModuleMissing("zlibcompress: " + path + " holds no window (no " +
                               kWindowEntryName + ")");
  }
  return reinterpret_cast<WindowEntry*>(entry)(argc, argv);
}

}  // namespace toolkit
