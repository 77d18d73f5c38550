// Linux implementation of the codec's file services.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "codec/Errors.h"
#include "codec/FileServices.h"
#include "codec/FileServicesShared.h"

namespace codec {
namespace {

int Fd(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// The file a write to `destination` should replace: the file a symbolic link points to, so
// that replacing the content keeps the user's link; the name itself otherwise (also for a
// dangling link, which is then replaced by the new file).
FileName ReplacementTarget(const FileName& destination) {
  struct stat link_status {};
  if (::lstat(destination.c_str(), &link_status) != 0 || !S_ISLNK(link_status.st_mode)) {
    return destination;
  }
  char resolved[PATH_MAX];
  if (::realpath(destination.c_str(), resolved) == nullptr) return destination;
  return FileName(resolved);
}

}  // namespace

SourceFile::SourceFile(const FileName& name) : handle_(-1) {
  // O_NONBLOCK keeps open() from waiting for the writer of a FIFO.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) RaiseOpenError(name, errno);
  handle_ = fd;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    RaiseOpenError(name, error);
  }
  // open(2) accepts a folder for reading; it is no file to compress.
  if (S_ISDIR(status.st_mode)) {
    ::close(fd);
    RaiseOpenError(name, EISDIR);
  }
  // A pipe, socket or device has no size to check the read against, and may never end
  // (/dev/zero) or never deliver (a FIFO whose writer waits): refused, never waited on.
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    RaiseNotRegularFile(name);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  size_ = status.st_size;
  remaining_ = status.st_size;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

SourceFile::~SourceFile() {
  ::close(Fd(handle_));
}

std::size_t SourceFile::Read(std::span<std::uint8_t> into) {
  const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, into.size()));
  std::size_t got = 0;
  // The file is read to exactly its size at opening: a short read is retried until the count
  // is full, and an end before that means the file shrank under us.
  while (got < wanted) {
    const ssize_t n = ::read(Fd(handle_), into.data() + got, wanted - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EReadError(kReadErrorText);
    got += static_cast<std::size_t>(n);
  }
  remaining_ -= static_cast<std::int64_t>(got);
  return got;
}

// How far the disk has been asked to write the temporary; see Write().
struct ReplacingFile::PlatformState {
  std::int64_t written = 0;
  std::int64_t writebackStarted = 0;
};

ReplacingFile::ReplacingFile(const FileName& destination)
    : handle_(-1),
      target_(ReplacementTarget(destination)),
      platform_(std::make_unique<PlatformState>()) {
  struct stat existing {};
  const bool exists = ::stat(target_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) RaiseCreateError(destination, EISDIR);
  // An empty name (the user uncompressed a file named just ".zip") names nothing to create.
  if (destination.empty()) RaiseCreateError(destination, ENOENT);
  if (target_.filename().empty()) RaiseCreateError(destination, EISDIR);

  for (int attempt = 0;; ++attempt) {
    temporary_ = TemporaryName(target_.parent_path());
    // O_EXCL with O_NOFOLLOW: never open something another process put at that name.
    const int fd =
        ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      handle_ = fd;
      break;
    }
    if (errno != EEXIST || attempt == 100) RaiseCreateError(destination, errno);
  }
  if (exists && S_ISREG(existing.st_mode)) {
    // Best effort: a file we cannot chmod still gets its content replaced.
    ::fchmod(Fd(handle_), existing.st_mode & 07777);
  }
}

ReplacingFile::~ReplacingFile() {
  if (!committed_) Discard();
}

void ReplacingFile::Discard() noexcept {
  if (handle_ >= 0) ::close(Fd(handle_));
  handle_ = -1;
  ::unlink(temporary_.c_str());
}

void ReplacingFile::Write(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(Fd(handle_), next, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EWriteError(kWriteErrorText);
    }
    next += n;
    left -= static_cast<std::size_t>(n);
    platform_->written += n;
  }
#ifdef __linux__
  // Start the disk writing the bytes now, in the background, rather than all of them at the
  // flush in Commit(): the flush then finds little left to do.
  constexpr std::int64_t kWritebackStep = 2 << 20;
  PlatformState& state = *platform_;
  if (state.written - state.writebackStarted >= kWritebackStep) {
    ::sync_file_range(Fd(handle_), state.writebackStarted, state.written - state.writebackStarted,
                      SYNC_FILE_RANGE_WRITE);
    state.writebackStarted = state.written;
  }
#endif
}

void ReplacingFile::Commit() {
  // The data must be on disk before the rename makes it the destination; otherwise a crash
  // could leave an empty file where the user's good one was.
  const int fd = Fd(handle_);
  handle_ = -1;
  const bool synced = ::fdatasync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw EWriteError(kWriteErrorText);
  }
  committed_ = true;
  // Make the rename itself durable; the content is already safe, so failure here is ignored.
  const int folder = ::open(target_.parent_path().empty() ? "." : target_.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

std::string FullPathName(const FileName& name) {
  std::error_code error;
  const FileName absolute = std::filesystem::absolute(name, error);
  return (error ? name : absolute).lexically_normal().string();
}

std::string SystemErrorText(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  std::string text = ::strerror_r(code, buffer, sizeof buffer);
  while (!text.empty()) {
    const auto last = static_cast<unsigned char>(text.back());
    if (last > ' ' && last != '.') break;
    text.pop_back();
  }
  return text;
}

}  // namespace codec
