// The window's module, loaded by its fixed place beside the executable: POSIX calls, no Qt
// type (Qt arrives with the module).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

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
  // A program in "/" itself has "/" for its folder, not an empty name.
  return target.substr(0, std::max<std::size_t>(target.rfind('/'), 1));
}

// One part of a name, open as a path only (O_PATH), closed when let go of.
struct OpenPart {
  explicit OpenPart(int opened) : fd(opened) {}
  OpenPart(const OpenPart&) = delete;
  OpenPart& operator=(OpenPart&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~OpenPart() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

[[noreturn]] void RaiseUnloadable(const std::string& path, const std::string& reason) {
  throw EWindowModuleMissing("zlibcompress: cannot load its window (" + path + ": " + reason +
                             "); the command line runs without it (try --help)");
}

// Whether `status` belongs to a file or folder that nobody but this user, root or their group
// may change: owned by root or this user, written by no one else. A sticky folder (/tmp) that
// all may write passes unless `takesNoNewNames`, since there only the owner of a name may
// rename or remove it, and the next part is held to the same rule.
bool OnlyOursMayChange(const struct stat& status, bool takesNoNewNames) {
  const uid_t user = ::geteuid();
  if (status.st_uid != 0 && status.st_uid != user) return false;
  const bool sticky =
      S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0 && !takesNoNewNames;
  if ((status.st_mode & S_IWOTH) != 0 && !sticky) return false;
  const bool ourGroup = status.st_gid == 0 || status.st_gid == ::getegid();
  return (status.st_mode & S_IWGRP) == 0 || ourGroup || sticky;
}

// The real name of `path`, once every folder from the root down to it and `path` itself passed
// OnlyOursMayChange (`path` itself with `lastTakesNoNewNames`). Since no one else may change any
// part of that name, what is opened by it afterwards is what was judged here. Raises
// EWindowModuleMissing saying which part failed.
std::string OnlyOursMayChangeName(const std::string& path, bool lastTakesNoNewNames) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) RaiseUnloadable(path, std::strerror(errno));
  const std::string real(resolved);
  OpenPart part(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string reached = "/";
  for (std::size_t start = 1;;) {
    struct stat status {};
    if (part.fd < 0 || ::fstat(part.fd, &status) != 0) {
      RaiseUnloadable(path, reached + ": " + std::strerror(errno));
    }
    const bool last = start >= real.size();
    // A link is never followed here (its bits are 0777): the real name held none.
    if (!OnlyOursMayChange(status, last && lastTakesNoNewNames)) {
      RaiseUnloadable(path,
                      (last ? std::string() : reached + " ") + "may be changed by another user");
    }
    if (last) break;
    const std::size_t end = std::min(real.find('/', start), real.size());
    reached = real.substr(0, end);
    part = OpenPart(::openat(part.fd, real.substr(start, end - start).c_str(),
                             O_PATH | O_NOFOLLOW | O_CLOEXEC));
    start = end + 1;
  }
  return real;
}

}  // namespace

int RunWindowModule(int argc, char** argv) {
  // Another user must not choose the code run as whoever starts the window, root included: a
  // copy of the program in /tmp/x/bin would load /tmp/x/lib's module, which anyone may create,
  // and Qt itself looks for plugins and qt.conf in the program's own folder, where it must find
  // no name another user gave (even in a sticky folder, whose new names anyone may make).
  const std::string folder = ExecutableFolder();
  OnlyOursMayChangeName(folder, true);
  const std::string path = OnlyOursMayChangeName(folder + "/" + ZLIBCOMPRESS_WINDOW_MODULE, false);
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
