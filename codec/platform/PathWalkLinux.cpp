#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "codec/platform/PathWalk.h"

namespace codec {
namespace {

// The parts of `path` between its slashes, "." and empty ones left out; `endsInFolder` when
// the path ends in a folder part ("a/", "a/.", "/"), which the walk then enters too, rather
// than in a last part that may be any file ("a", "a/b", "a/..").
std::vector<std::string> PartsOf(const std::string& path, bool& endsInFolder) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    std::string part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    at = slash + 1;
  }
  endsInFolder =
      parts.empty() || !path.ends_with(parts.back()) ||
      (path.size() > parts.back().size() && path[path.size() - parts.back().size() - 1] != '/');
  return parts;
}

// The text of the link open (O_PATH | O_NOFOLLOW) as `link`, whose status is `status`; false
// with errno set when it cannot be read.
bool ReadLink(int link, const struct stat& status, std::string& text) {
  std::vector<char> buffer(
      static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
  const ssize_t length = ::readlinkat(link, "", buffer.data(), buffer.size());
  if (length < 0) return false;
  // A link whose text grew since its status was taken: read it again at its new length.
  if (static_cast<std::size_t>(length) >= buffer.size()) {
    errno = ELOOP;
    return false;
  }
  text.assign(buffer.data(), static_cast<std::size_t>(length));
  return true;
}

}  // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

void Descriptor::Reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

ReachedName ReachedName::Copy() const {
  return {Descriptor(::fcntl(folder.Get(), F_DUPFD_CLOEXEC, 0)), name};
}

bool MayFollowLink(int folder, const struct stat& link) {
  struct stat status {};
  if (::fstat(folder, &status) != 0) return false;
  if ((status.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  const uid_t user = ::geteuid();
  return link.st_uid == user || link.st_uid == status.st_uid;
}

bool PathWalk::Fail(int error) {
  error_ = error;
  errno = error;
  return false;
}

bool PathWalk::ReachFolderOf(const FileName& name, ReachedName& reached) {
  Descriptor current(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current.IsOpen()) return Fail(errno);
  return Walk(std::move(current), name.native(), reached);
}

bool PathWalk::FollowLink(ReachedName& reached) {
  Descriptor link(
      ::openat(reached.folder.Get(), reached.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!link.IsOpen()) return errno == ENOENT || Fail(errno);
  struct stat status {};
  if (::fstat(link.Get(), &status) != 0) return Fail(errno);
  if (!S_ISLNK(status.st_mode)) return true;
  if (++links_ > kLinksAtMost) return Fail(ELOOP);
  if (!MayFollowLink(reached.folder.Get(), status)) {
    refused_ = true;
    return Fail(EACCES);
  }
  std::string text;
  if (!ReadLink(link.Get(), status, text)) return Fail(errno);
  ReachedName target;
  ReachedName from = reached.Copy();
  if (!from.folder.IsOpen()) return Fail(errno);
  if (!Walk(std::move(from.folder), text, target)) return false;
  reached = std::move(target);
  return true;
}

// Walks `path` from the folder `from` (or from "/" when it is absolute) to its last part.
bool PathWalk::Walk(Descriptor from, const std::string& path, ReachedName& reached) {
  if (path.empty()) return Fail(ENOENT);
  Descriptor folder = std::move(from);
  if (path.front() == '/') {
    folder.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsOpen()) return Fail(errno);
  }
  bool endsInFolder = false;
  std::vector<std::string> parts = PartsOf(path, endsInFolder);
  std::string last = ".";
  if (!endsInFolder) {
    last = std::move(parts.back());
    parts.pop_back();
  }
  for (const std::string& part : parts) {
    if (!Enter(folder, part)) return false;
  }
  reached = {std::move(folder), std::move(last)};
  return true;
}

// Makes `folder` the folder `part` of it leads to: the folder itself, or, for a link, the
// folder its text leads to, under the rule.
bool PathWalk::Enter(Descriptor& folder, const std::string& part) {
  if (part.size() > NAME_MAX) return Fail(ENAMETOOLONG);
  ReachedName step{Descriptor(::fcntl(folder.Get(), F_DUPFD_CLOEXEC, 0)), part};
  if (!step.folder.IsOpen()) return Fail(errno);
  for (;;) {
    Descriptor next(
        ::openat(step.folder.Get(), step.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.IsOpen()) return Fail(errno);
    struct stat status {};
    if (::fstat(next.Get(), &status) != 0) return Fail(errno);
    if (S_ISDIR(status.st_mode)) {
      folder = std::move(next);
      return true;
    }
    if (!S_ISLNK(status.st_mode)) return Fail(ENOTDIR);
    if (!FollowLink(step)) return false;
  }
}

}  // namespace codec
