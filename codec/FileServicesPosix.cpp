// Linux implementation of the codec's file services.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/Errors.h"
#include "codec/FileServices.h"
#include "codec/FileServicesShared.h"
#include "codec/ProcessFork.h"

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

void SourceFile::Rewind() {
  if (::lseek(Fd(handle_), 0, SEEK_SET) != 0) throw EReadError(kReadErrorText);
  remaining_ = size_;
}

bool SourceFile::IsSameFileAs(const FileName& name) const {
  struct stat mine {};
  struct stat other {};
  // stat() follows links, so a link either way reaches the file itself, as a write would.
  return ::fstat(Fd(handle_), &mine) == 0 && ::stat(name.c_str(), &other) == 0 &&
         mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

// How far the disk has been asked to write the temporary (see Write()), and the destination
// itself, open for writing, when the new content is to be copied over it in place.
struct ReplacingFile::PlatformState {
  std::int64_t written = 0;
  std::int64_t writebackStarted = 0;
  int inPlace = -1;
};

namespace {

// The folder part of `target`, as open(2) takes it.
const char* FolderOf(const FileName& target, std::string& storage) {
  storage = target.parent_path().string();
  return storage.empty() ? "." : storage.c_str();
}

// Creates a file with a fresh temporary name in `folder`, exclusively: O_EXCL with
// O_NOFOLLOW never opens something another process put at that name. Returns the descriptor,
// or -1 with errno set.
int CreateNamedTemporary(const FileName& folder, FileName& name) {
  for (int attempt = 0;; ++attempt) {
    name = TemporaryName(folder);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST || attempt == 100) return fd;
  }
}

// Gives the unnamed file open as `fd` the fresh temporary name `name` in `folder`. Without
// CAP_DAC_READ_SEARCH the empty-path form is refused; the descriptor's entry in /proc then
// does the same for any user.
bool NameUnnamedFile(int fd, const FileName& folder, FileName& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt <= 100; ++attempt) {
    name = TemporaryName(folder);
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != EEXIST &&
        ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
    if (errno != EEXIST) break;
  }
  name.clear();
  return false;
}

// Creates the temporary beside the destination, in `folder`: unnamed until Commit(), so that
// a process killed meanwhile leaves nothing in the folder, or, on a file system without
// O_TMPFILE, named, and removed on every path but a kill. Returns the descriptor, or -1 with
// errno set; `name` is left empty while the file has none.
int CreateTemporaryIn(const char* folder, FileName& name) {
  const int fd = ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  return CreateNamedTemporary(folder, name);
}

// The system's temporary folder: $TMPDIR when set, as every program honours it, else /tmp.
FileName TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? FileName(folder) : FileName("/tmp");
}

// A file for reading and writing in `folder` that never has a name anyone could see for
// longer than it takes to remove it: nothing is left behind however the process ends.
// Returns the descriptor, or -1 with errno set.
int CreateHiddenTemporary(const FileName& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  for (int attempt = 0; attempt <= 100; ++attempt) {
    const FileName name = TemporaryName(folder);
    const int named =
        ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (named >= 0) {
      ::unlink(name.c_str());
      return named;
    }
    if (errno != EEXIST) break;
  }
  return -1;
}

// Copies the `size` bytes of `from` over the start of `to`, cuts `to` to that size and
// flushes it. Room for the whole new content is taken first, before the first byte of `to`
// is overwritten: a disk too full fails then with `to` still whole (a file system that
// cannot reserve space says so, and the copy goes ahead). Returns false when that or a read
// or write fails; once the copy has started, `to` is then part old, part new.
bool CopyOver(int from, int to, std::int64_t size) {
  if (size > 0 && ::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
      (errno == ENOSPC || errno == EDQUOT)) {
    return false;
  }
  std::vector<char> buffer(1 << 20);
  for (std::int64_t at = 0; at < size;) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(size - at, 1 << 20));
    const ssize_t got = ::pread(from, buffer.data(), want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    for (ssize_t put = 0; put < got;) {
      const ssize_t n =
          ::pwrite(to, buffer.data() + put, static_cast<std::size_t>(got - put), at + put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      put += n;
    }
    at += got;
  }
  return ::ftruncate(to, size) == 0 && ::fdatasync(to) == 0;
}

}  // namespace

ReplacingFile::ReplacingFile(const FileName& destination, const SourceFile& source)
    : handle_(-1),
      destination_(destination),
      target_(ReplacementTarget(destination)),
      platform_(std::make_unique<PlatformState>()) {
  // An empty name (the user uncompressed a file named just ".zip") names nothing to create.
  if (destination.empty()) RaiseCreateError(destination, ENOENT);
  if (target_.filename().empty()) RaiseCreateError(destination, EISDIR);
  std::string folder;
  // A name longer than the file system holds would only fail at the final rename, after all
  // the work: the lookup says so now, and so does the folder's own limit where the lookup
  // does not check it.
  const long nameLimit = ::pathconf(FolderOf(target_, folder), _PC_NAME_MAX);
  if (nameLimit > 0 && target_.filename().native().size() > static_cast<std::size_t>(nameLimit)) {
    RaiseCreateError(destination, ENAMETOOLONG);
  }
  struct stat existing {};
  const bool exists = ::stat(target_.c_str(), &existing) == 0;
  if (!exists && errno == ENAMETOOLONG) RaiseCreateError(destination, ENAMETOOLONG);
  if (exists && S_ISDIR(existing.st_mode)) RaiseCreateError(destination, EISDIR);
  // Replacing by rename needs only the folder's write permission; a file the user may not
  // write (mode 0444: "do not overwrite this") must stay as it is, as a write in place would.
  if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
    RaiseCreateError(destination, EACCES);
  }
  if (source.IsSameFileAs(target_)) {
    throw EFCreateError("Cannot create file \"" + FullPathName(destination) +
                        "\". It is the source file itself");
  }

  int fd = CreateTemporaryIn(FolderOf(target_, folder), temporary_);
  if (fd < 0 && (errno == EACCES || errno == EPERM) && exists && S_ISREG(existing.st_mode)) {
    // The folder takes no new file, but the destination itself may be written: the new
    // content is made in full elsewhere and copied over it by Commit().
    const int refusal = errno;
    platform_->inPlace =
        ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (platform_->inPlace < 0) RaiseCreateError(destination, refusal);
    fd = CreateHiddenTemporary(TemporaryFolder());
    if (fd < 0) {
      const int error = errno;
      ::close(platform_->inPlace);
      RaiseCreateError(destination, error);
    }
  }
  if (fd < 0) RaiseCreateError(destination, errno);
  handle_ = fd;
  if (exists && S_ISREG(existing.st_mode) && platform_->inPlace < 0) {
    // Best effort: a file we cannot chmod still gets its content replaced.
    ::fchmod(fd, existing.st_mode & 07777);
  }
}

ReplacingFile::~ReplacingFile() {
  if (!committed_) Discard();
}

void ReplacingFile::Discard() noexcept {
  if (handle_ >= 0) ::close(Fd(handle_));
  handle_ = -1;
  if (platform_->inPlace >= 0) ::close(platform_->inPlace);
  platform_->inPlace = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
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

void ReplacingFile::Restart() {
  if (::ftruncate(Fd(handle_), 0) != 0 || ::lseek(Fd(handle_), 0, SEEK_SET) != 0) {
    throw EWriteError(kWriteErrorText);
  }
  platform_->written = 0;
  platform_->writebackStarted = 0;
}

void ReplacingFile::Commit() {
  const int fd = Fd(handle_);
  if (platform_->inPlace >= 0) {
    if (!CopyOver(fd, platform_->inPlace, platform_->written)) throw EWriteError(kWriteErrorText);
    committed_ = true;
    Discard();  // closes both files: the new content is flushed already
    return;
  }
  // The data must be on disk before the rename makes it the destination; otherwise a crash
  // could leave an empty file where the user's good one was.
  handle_ = -1;
  if (::fdatasync(fd) != 0) {
    ::close(fd);
    throw EWriteError(kWriteErrorText);
  }
  // A name only now, just before the rename: the one moment a kill could still leave it.
  const bool named = !temporary_.empty() || NameUnnamedFile(fd, target_.parent_path(), temporary_);
  const int namingError = errno;
  const bool closed = ::close(fd) == 0;
  if (!named) RaiseCreateError(destination_, namingError);
  if (!closed) throw EWriteError(kWriteErrorText);
  // The new file is complete and safe; what may still refuse it is the name itself.
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) RaiseCreateError(destination_, errno);
  committed_ = true;
  // Make the rename itself durable; the content is already safe, so failure here is ignored.
  std::string storage;
  const int folder = ::open(FolderOf(target_, storage), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

void RunAroundFork(void (*prepare)(), void (*parent)(), void (*child)()) {
  ::pthread_atfork(prepare, parent, child);
}

}  // namespace codec
