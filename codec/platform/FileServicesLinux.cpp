// Linux implementation of the codec's file services.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/Errors.h"
#include "codec/platform/FileServices.h"
#include "codec/platform/FileServicesShared.h"
#include "codec/platform/PathWalk.h"

namespace codec {
namespace {

int Fd(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// Files of /proc and /sys report a size that is not their content's (nothing, or a page):
// their size is only known once they are read. So is that of any file that reports nothing,
// which costs nothing to check for a file that is really empty.
bool SizeIsUnknown(int fd, const struct stat& status) {
  struct statfs fileSystem {};
  return status.st_size == 0 ||
         (::fstatfs(fd, &fileSystem) == 0 &&
          (fileSystem.f_type == PROC_SUPER_MAGIC || fileSystem.f_type == SYSFS_MAGIC));
}

// Reads `fd` to its end into `into`; false with errno set when a read fails, or with EFBIG
// past `limit` bytes.
bool ReadToEnd(int fd, std::vector<std::uint8_t>& into, std::size_t limit) {
  std::size_t got = 0;
  for (;;) {
    into.resize(std::min(limit + 1, std::max<std::size_t>(got * 2, 64 << 10)));
    const ssize_t n = ::read(fd, into.data() + got, into.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    got += static_cast<std::size_t>(n);
    if (got > limit) {
      errno = EFBIG;
      return false;
    }
    if (n == 0) break;
  }
  into.resize(got);
  return true;
}

// Opens `name` for reading, reached through opened folders (PathWalk): a link in any part,
// the last one too, is followed only where MayFollowLink allows, else EFOpenError "permission
// denied" is raised. The last part is opened with O_NOFOLLOW, so that a link put there after
// the walk is met as a link, and judged, rather than followed by the kernel. O_NONBLOCK keeps
// open() from waiting for the writer of a FIFO.
int OpenSource(const FileName& name) {
  PathWalk walk;
  ReachedName reached;
  if (!walk.ReachFolderOf(name, reached)) RaiseOpenError(name, walk.Error());
  // A link each time round, or a name another process keeps turning from a link into a file
  // and back: bounded either way, as the kernel bounds a lookup.
  for (int tries = 0; tries <= 2 * kLinksAtMost; ++tries) {
    const int fd = ::openat(reached.folder.Get(), reached.name.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd >= 0) return fd;
    if (errno != ELOOP) RaiseOpenError(name, errno);
    if (!walk.FollowLink(reached)) RaiseOpenError(name, walk.Error());
  }
  RaiseOpenError(name, ELOOP);
}

}  // namespace

SourceFile::SourceFile(const FileName& name) : handle_(-1) {
  const int fd = OpenSource(name);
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
  permissions_ = status.st_mode & 0777;
  group_ = status.st_gid;
  if (SizeIsUnknown(fd, status)) {
    // Small by nature (a kernel's report); the bound keeps a file such as /proc/kcore, whose
    // reported size is the address space, from filling memory.
    constexpr std::size_t kWholeReadLimit = 16 << 20;
    if (!ReadToEnd(fd, whole_, kWholeReadLimit)) {
      const int error = errno;
      ::close(fd);
      RaiseOpenError(name, error);
    }
    readWhole_ = true;
    size_ = static_cast<std::int64_t>(whole_.size());
    remaining_ = size_;
    return;
  }
  size_ = status.st_size;
  remaining_ = status.st_size;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

SourceFile::~SourceFile() {
  ::close(Fd(handle_));
}

std::size_t SourceFile::Read(std::span<std::uint8_t> into) {
  const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, into.size()));
  if (readWhole_) {
    std::copy_n(whole_.end() - remaining_, wanted, into.begin());
    remaining_ -= static_cast<std::int64_t>(wanted);
    return wanted;
  }
  std::size_t got = 0;
  // The file is read to exactly its size at opening: a short read is retried until the count
  // is full, and an end before that means the file shrank under us.
  while (got < wanted) {
    const ssize_t n = ::read(Fd(handle_), into.data() + got, wanted - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EReadError();
    got += static_cast<std::size_t>(n);
  }
  remaining_ -= static_cast<std::int64_t>(got);
  return got;
}

std::size_t SourceFile::ReadAt(std::int64_t offset, std::span<std::uint8_t> into) const {
  const std::int64_t from = std::clamp<std::int64_t>(offset, 0, size_);
  const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(size_ - from, into.size()));
  if (readWhole_) {
    std::copy_n(whole_.begin() + start_ + from, wanted, into.begin());
    return wanted;
  }
  std::size_t got = 0;
  while (got < wanted) {
    const ssize_t n = ::pread(Fd(handle_), into.data() + got, wanted - got,
                              static_cast<off_t>(start_ + from + static_cast<std::int64_t>(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EReadError();
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void SourceFile::Rewind() {
  if (!readWhole_ && ::lseek(Fd(handle_), start_, SEEK_SET) != start_) {
    throw EReadError();
  }
  remaining_ = size_;
}

void SourceFile::StartAt(std::int64_t offset) {
  const std::int64_t skipped = std::clamp<std::int64_t>(offset, 0, size_);
  start_ += skipped;
  size_ -= skipped;
  Rewind();
}

bool SourceFile::IsSameFileAs(const FileName& name) const {
  // Reached as a destination is, links followed under the same rule: a link either way
  // reaches the file itself, as a write would.
  PathWalk walk;
  ReachedName reached;
  if (!walk.ReachFolderOf(name, reached)) return false;
  for (int tries = 0; tries <= 2 * kLinksAtMost; ++tries) {
    struct stat status {};
    if (::fstatat(reached.folder.Get(), reached.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return false;
    }
    if (!S_ISLNK(status.st_mode)) return IsSameFileAt(reached.folder.Get(), reached.name);
    if (!walk.FollowLink(reached)) return false;
  }
  return false;
}

bool SourceFile::IsSameFileAt(std::intptr_t folder, const std::string& name) const {
  struct stat mine {};
  struct stat other {};
  return ::fstat(Fd(handle_), &mine) == 0 &&
         ::fstatat(Fd(folder), name.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0 &&
         mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

// How far the disk has been asked to write the temporary (see Write()); the destination's
// folder, which every later step works in by its descriptor, and the destination's name in it;
// the destination itself, open for writing, when the new content is to be copied over it in
// place, and the permission bits it must be left with.
// Both descriptors are closed with it, also when the constructor raises.
struct ReplacingFile::PlatformState {
  PlatformState() = default;
  PlatformState(const PlatformState&) = delete;
  PlatformState& operator=(const PlatformState&) = delete;
  ~PlatformState() {
    if (folder >= 0) ::close(folder);
    if (inPlace >= 0) ::close(inPlace);
  }

  std::int64_t written = 0;
  std::int64_t writebackStarted = 0;
  // In RAM (see ExpectAtLeast): the file is on tmpfs; room is taken up to `expected` bytes;
  // the end of the room taken so far, which may lie past `written` (never past it once given
  // back).
  bool inRam = false;
  std::int64_t expected = 0;
  std::int64_t roomEnd = 0;
  int folder = -1;
  std::string name;
  int inPlace = -1;
  mode_t inPlaceMode = 0;
  gid_t group = 0;  // the source's, which the destination takes in place
  // Whether something had the destination's name when the work began.
  bool existed = false;
};

namespace {

// Where the new content of `destination` goes: its folder (reached through opened folders,
// PathWalk) and its name there, in `reached`. A symbolic link at the last part is followed,
// link by link, to the file it points to, so that replacing the content keeps the user's
// link; each link, in any part, must pass MayFollowLink, else EFCreateError "permission
// denied" is raised, before anything is created. A chain that leads nowhere (a dangling link,
// a loop) leaves the destination's own name, whose link the new file then replaces.
void Locate(const FileName& destination, ReachedName& reached) {
  PathWalk walk;
  if (!walk.ReachFolderOf(destination, reached)) RaiseCreateError(destination, walk.Error());
  ReachedName end = reached.Copy();
  if (!end.folder.IsOpen()) RaiseCreateError(destination, errno);
  for (int tries = 0; tries <= 2 * kLinksAtMost; ++tries) {
    struct stat status {};
    if (::fstatat(end.folder.Get(), end.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISLNK(status.st_mode)) break;
    if (!walk.FollowLink(end)) {
      if (walk.Refused()) RaiseCreateError(destination, EACCES);
      return;
    }
  }
  reached = std::move(end);
}

// Creates a file with a fresh temporary name in `folder`, exclusively: O_EXCL with
// O_NOFOLLOW never opens something another process put at that name. Returns the descriptor,
// or -1 with errno set.
int CreateNamedTemporary(int folder, FileName& name, int access, mode_t mode) {
  int fd = -1;
  WithFreshName(FileName(), name, [&](const FileName& fresh) {
    fd = ::openat(folder, fresh.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return NameAttempt::kMade;
    return errno == EEXIST ? NameAttempt::kNameTaken : NameAttempt::kFailed;
  });
  return fd;
}

// Gives the unnamed file open as `fd` the fresh temporary name `name` in `folder`. Without
// CAP_DAC_READ_SEARCH the empty-path form is refused; the descriptor's entry in /proc then
// does the same for any user.
bool NameUnnamedFile(int fd, int folder, FileName& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const NameAttempt outcome = WithFreshName(FileName(), name, [&](const FileName& fresh) {
    if (::linkat(fd, "", folder, fresh.c_str(), AT_EMPTY_PATH) == 0) return NameAttempt::kMade;
    if (errno != EEXIST &&
        ::linkat(AT_FDCWD, self.c_str(), folder, fresh.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return NameAttempt::kMade;
    }
    return errno == EEXIST ? NameAttempt::kNameTaken : NameAttempt::kFailed;
  });
  if (outcome == NameAttempt::kMade) return true;
  name.clear();
  return false;
}

// Gives the unnamed file open as `fd` the name `name` in `folder`, which must be free: false
// with errno set (EEXIST when something has that name) otherwise. As NameUnnamedFile.
bool LinkUnnamedFile(int fd, int folder, const std::string& name) {
  if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Replaced files at least this large are let go of on a thread of their own (HoldReplaced).
constexpr off_t kReleasedAside = 8 << 20;

// The file that `name` in `folder` is, held as a path only, where it is a regular file of at
// least kReleasedAside bytes with no other name; else -1. A rename over a file's last name
// frees its pages when no descriptor holds it any more: held, the rename only drops the name,
// and ReleaseAside() frees them beside the work. In RAM (tmpfs) that freeing is the dearest
// step of replacing a large file: 10 ms for 78 MB, a fifth of a restore's time on 15 cores.
// O_PATH opens nothing a link, a FIFO or a device leads to, reads nothing and needs no right
// to the file.
int HoldReplaced(int folder, const std::string& name) {
  const int fd = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
      status.st_size < kReleasedAside) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Closes `fd` (from HoldReplaced; nothing for -1) on a thread of its own, or here when no
// thread can be started. The thread touches nothing but the descriptor, so the process may
// end while it runs.
void ReleaseAside(int fd) noexcept {
  if (fd < 0) return;
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (...) {
    ::close(fd);
  }
}

// Held from the naming of a temporary to its rename, by every thread of the process. A kill
// (SIGKILL) lets the system call in progress end before the thread dies: a thread waiting in
// the kernel for the folder (which every link and rename there locks) to name its temporary
// would name it and die before its rename, and with many files in flight in one folder, whole
// runs of them did so. Waiting here instead, in user space, a thread dies with no name given:
// a kill leaves at most the one temporary whose link it interrupted.
std::mutex namingToRename;

// Creates the temporary beside the destination, in `folder`: unnamed until Commit(), so that
// a process killed meanwhile leaves nothing in the folder, or, on a file system without
// O_TMPFILE, named, and removed on every path but a kill. Made readable by its owner alone
// until it is given the destination's bits. Returns the descriptor, or -1 with errno set;
// `name` is left empty while the file has none.
int CreateTemporaryIn(int folder, FileName& name) {
  const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  return CreateNamedTemporary(folder, name, O_WRONLY, 0600);
}

// The system's temporary folder: $TMPDIR when set, as every program honours it, else /tmp.
FileName TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? FileName(folder) : FileName("/tmp");
}

// A file for reading and writing in `folder` (reached through opened folders, PathWalk) that
// never has a name anyone could see for longer than it takes to remove it: nothing is left
// behind however the process ends. Returns the descriptor, or -1 with errno set.
int CreateHiddenTemporary(const FileName& folder) {
  PathWalk walk;
  ReachedName reached;
  if (!walk.ReachFolderOf(folder / "", reached)) return -1;
  const int fd = ::openat(reached.folder.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  FileName name;
  const int named = CreateNamedTemporary(reached.folder.Get(), name, O_RDWR, 0600);
  if (named >= 0) ::unlinkat(reached.folder.Get(), name.c_str(), 0);
  return named;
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

// Whether this user may replace or change the mode of a file of `owner`'s: its owner may,
// and root (CAP_FOWNER) may.
bool OwnsOrIsRoot(uid_t owner) {
  const uid_t user = ::geteuid();
  return user == 0 || user == owner;
}

}  // namespace

ReplacingFile::ReplacingFile(const FileName& destination, const SourceFile& source)
    : handle_(-1), destination_(destination), platform_(std::make_unique<PlatformState>()) {
  // An empty name (the user uncompressed a file named just ".zip") names nothing to create.
  if (destination.empty()) RaiseCreateError(destination, ENOENT);
  PlatformState& state = *platform_;
  ReachedName reached;
  Locate(destination, reached);
  state.folder = reached.folder.Release();
  state.name = std::move(reached.name);
  const int folder = state.folder;
  const char* name = state.name.c_str();
  if (state.name.empty()) RaiseCreateError(destination, EISDIR);
  // A name longer than the file system holds would only fail at the final rename, after all
  // the work: the lookup says so now, and so does the folder's own limit where the lookup
  // does not check it.
  const long nameLimit = ::fpathconf(folder, _PC_NAME_MAX);
  if (nameLimit > 0 && state.name.size() > static_cast<std::size_t>(nameLimit)) {
    RaiseCreateError(destination, ENAMETOOLONG);
  }
  struct stat existing {};
  bool exists = ::fstatat(folder, name, &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno == ENAMETOOLONG) RaiseCreateError(destination, ENAMETOOLONG);
  // A link still here leads nowhere (see Locate): the new file replaces it, as a new one.
  state.existed = exists;
  if (exists && S_ISLNK(existing.st_mode)) exists = false;
  if (exists && S_ISDIR(existing.st_mode)) RaiseCreateError(destination, EISDIR);
  // A FIFO would keep the command waiting for a reader, or hand the data to one; a device
  // is no file to replace. Neither is opened.
  if (exists && !S_ISREG(existing.st_mode)) {
    throw EFCreateError(FileFailure(FailureReason::kNotRegularFile, FullPathName(destination)));
  }
  // Replacing by rename needs only the folder's write permission; a file the user may not
  // write (mode 0444: "do not overwrite this") must stay as it is, as a write in place would.
  if (exists && ::faccessat(folder, name, W_OK, AT_EACCESS) != 0 && errno == EACCES) {
    RaiseCreateError(destination, EACCES);
  }
  if (source.IsSameFileAt(folder, state.name)) RaiseSameFile(destination);
  struct stat folderStatus {};
  // In a sticky folder (/tmp) only the file's owner, the folder's owner or root may rename
  // over a file: the final rename would be refused, after all the work. Writing another
  // user's file in place there would hand them what is written; refused too.
  if (exists && ::fstat(folder, &folderStatus) == 0 && (folderStatus.st_mode & S_ISVTX) != 0 &&
      !OwnsOrIsRoot(existing.st_uid) && folderStatus.st_uid != ::geteuid()) {
    RaiseCreateError(destination, EPERM);
  }

  int fd = CreateTemporaryIn(folder, temporary_);
  if (fd < 0 && (errno == EACCES || errno == EPERM) && exists) {
    // The folder takes no new file, but the destination itself may be written: the new
    // content is made in full elsewhere and copied over it by Commit(). A set-id bit, which
    // the content must not carry, is cleared then; the user must be able to.
    const int refusal = errno;
    if ((existing.st_mode & (S_ISUID | S_ISGID)) != 0 && !OwnsOrIsRoot(existing.st_uid)) {
      RaiseCreateError(destination, EPERM);
    }
    state.inPlace =
        ::openat(folder, name, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (state.inPlace < 0) RaiseCreateError(destination, refusal);
    state.inPlaceMode =
        (existing.st_mode & 0777 & source.Permissions()) | (existing.st_mode & S_ISVTX);
    state.group = source.Group();
    fd = CreateHiddenTemporary(TemporaryFolder());
    if (fd < 0) RaiseCreateError(destination, errno);
  }
  if (fd < 0) RaiseCreateError(destination, errno);
  handle_ = fd;
  struct statfs fileSystem {};
  state.inRam = ::fstatfs(fd, &fileSystem) == 0 && fileSystem.f_type == TMPFS_MAGIC;
  if (state.inPlace >= 0) return;
  // Never more readable than the source: a new file takes the source's bits, a replaced one
  // keeps those of its own that the source has too; the group is the source's where this user
  // may give it (root may; a user, a group of its own), else the file has no group bits, since
  // the group it has (the folder's, in a setgid folder) was never given the source.
  mode_t mode = source.Permissions();
  if (exists) mode &= existing.st_mode & 0777;
  if (::fchown(fd, static_cast<uid_t>(-1), source.Group()) != 0) mode &= ~S_IRWXG;
  // Best effort: on a file system without permissions the content is replaced all the same.
  ::fchmod(fd, mode);
}

ReplacingFile::~ReplacingFile() {
  if (!committed_) Discard();
}

void ReplacingFile::Discard() noexcept {
  if (handle_ >= 0) ::close(Fd(handle_));
  handle_ = -1;
  if (platform_->inPlace >= 0) ::close(platform_->inPlace);
  platform_->inPlace = -1;
  if (!temporary_.empty()) ::unlinkat(platform_->folder, temporary_.c_str(), 0);
}

void ReplacingFile::Write(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(Fd(handle_), next, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseWriteError(destination_, errno);
    }
    next += n;
    left -= static_cast<std::size_t>(n);
    platform_->written += n;
  }
  // Start the disk writing the bytes now, in the background, rather than all of them at the
  // flush in Commit(): the flush then finds little left to do.
  constexpr std::int64_t kWritebackStep = 2 << 20;
  PlatformState& state = *platform_;
  if (state.written - state.writebackStarted >= kWritebackStep) {
    ::sync_file_range(Fd(handle_), state.writebackStarted, state.written - state.writebackStarted,
                      SYNC_FILE_RANGE_WRITE);
    state.writebackStarted = state.written;
  }
}

void ReplacingFile::Restart() {
  // Cutting the file to nothing gives back the room taken past its end too.
  if (::ftruncate(Fd(handle_), 0) != 0 || ::lseek(Fd(handle_), 0, SEEK_SET) != 0) {
    RaiseWriteError(destination_, errno);
  }
  platform_->written = 0;
  platform_->writebackStarted = 0;
  platform_->roomEnd = 0;
}

void ReplacingFile::ExpectAtLeast(std::int64_t bytes) {
  platform_->expected = bytes;
}

bool ReplacingFile::PrepareAhead() noexcept {
  // A step of 1 MiB takes about a quarter of a millisecond: the most a write that comes
  // meanwhile waits. The room ahead is bounded, as what a restore that fails early leaves to
  // give back.
  constexpr std::int64_t kStep = 1 << 20;
  constexpr std::int64_t kMostAhead = 32 << 20;
  PlatformState& state = *platform_;
  const std::int64_t from = std::max(state.roomEnd, state.written);
  const std::int64_t upTo = std::min(state.expected, state.written + kMostAhead);
  if (!state.inRam || handle_ < 0 || from >= upTo) return false;
  const std::int64_t step = std::min(kStep, upTo - from);
  if (::fallocate(Fd(handle_), FALLOC_FL_KEEP_SIZE, from, step) != 0) {
    // Whatever the reason (no room, a limit, no support), the writes find their own room, and
    // meet the refusal themselves where it is one.
    state.expected = 0;
    return false;
  }
  state.roomEnd = from + step;
  return from + step < upTo;
}

namespace {

// Gives back the room taken past the content's end (PrepareAhead): cutting the file to its own
// size frees what lies past it.
void GiveBackRoom(int fd, std::int64_t& roomEnd, std::int64_t written, const FileName& name) {
  if (roomEnd <= written) return;
  if (::ftruncate(fd, written) != 0) RaiseWriteError(name, errno);
  roomEnd = written;
}

}  // namespace

void ReplacingFile::Flush() {
  if (platform_->inPlace >= 0 || flushed_) return;
  GiveBackRoom(Fd(handle_), platform_->roomEnd, platform_->written, destination_);
  if (::fdatasync(Fd(handle_)) != 0) RaiseWriteError(destination_, errno);
  flushed_ = true;
}

void ReplacingFile::Commit(FolderFlushes* folders) {
  const int fd = Fd(handle_);
  PlatformState& state = *platform_;
  if (state.inPlace >= 0) {
    // The source's group, the bits and no set-id bit go before the first new byte is written,
    // or the copy does not begin: the older content never had to be that private.
    struct stat status {};
    if (::fstat(state.inPlace, &status) != 0) RaiseCreateError(destination_, errno);
    mode_t mode = state.inPlaceMode;
    if (status.st_gid != state.group &&
        ::fchown(state.inPlace, static_cast<uid_t>(-1), state.group) != 0) {
      mode &= ~S_IRWXG;
    }
    if ((status.st_mode & 07777) != mode && ::fchmod(state.inPlace, mode) != 0) {
      RaiseCreateError(destination_, errno);
    }
    if (!CopyOver(fd, state.inPlace, state.written)) RaiseWriteError(destination_, errno);
    committed_ = true;
    Discard();  // closes both files: the new content is flushed already
    return;
  }
  // The data must be on disk before the rename makes it the destination; otherwise a crash
  // could leave an empty file where the user's good one was.
  if (!flushed_) GiveBackRoom(fd, state.roomEnd, state.written, destination_);
  handle_ = -1;
  if (!flushed_ && ::fdatasync(fd) != 0) {
    const int flushError = errno;
    ::close(fd);
    RaiseWriteError(destination_, flushError);
  }
  {
    const std::lock_guard naming(namingToRename);
    // Where nothing has the destination's name, the unnamed file takes it at once and never
    // has another: no temporary's name for a kill to leave.
    if (temporary_.empty() && !state.existed && LinkUnnamedFile(fd, state.folder, state.name)) {
      if (::close(fd) != 0) {
        const int closeError = errno;
        ::unlinkat(state.folder, state.name.c_str(), 0);
        RaiseWriteError(destination_, closeError);
      }
      committed_ = true;
    } else {
      // A name only now, just before the rename: the one moment a kill could still leave it.
      const bool named = !temporary_.empty() || NameUnnamedFile(fd, state.folder, temporary_);
      const int namingError = errno;
      const bool closed = ::close(fd) == 0;
      const int closeError = errno;
      if (!named) RaiseCreateError(destination_, namingError);
      if (!closed) RaiseWriteError(destination_, closeError);
      // The new file is complete and safe; what may still refuse it is the name itself.
      const int replaced = HoldReplaced(state.folder, state.name);
      if (::renameat(state.folder, temporary_.c_str(), state.folder, state.name.c_str()) != 0) {
        const int renameError = errno;
        if (replaced >= 0) ::close(replaced);
        RaiseCreateError(destination_, renameError);
      }
      committed_ = true;
      ReleaseAside(replaced);
    }
  }
  if (folders != nullptr) {
    folders->Add(state.folder);
    return;
  }
  // Make the rename itself durable; the content is already safe, so failure here is ignored.
  const int folder = ::openat(state.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

FolderFlushes::~FolderFlushes() {
  Flush();
}

void FolderFlushes::Add(std::intptr_t folder) {
  struct stat status {};
  if (::fstat(Fd(folder), &status) != 0) return;
  const std::lock_guard lock(mutex_);
  for (const Folder& pending : folders_) {
    if (pending.device == status.st_dev && pending.node == status.st_ino) return;
  }
  // A descriptor of its own that fsync() takes: the committed file's is a path only, and
  // closes with it.
  const int fd = ::openat(Fd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  folders_.push_back({fd, status.st_dev, status.st_ino});
}

std::size_t FolderFlushes::Pending() const {
  const std::lock_guard lock(mutex_);
  return folders_.size();
}

void FolderFlushes::Flush() noexcept {
  const std::lock_guard lock(mutex_);
  for (const Folder& folder : folders_) {
    ::fsync(Fd(folder.handle));
    ::close(Fd(folder.handle));
  }
  folders_.clear();
}

std::size_t OpenFilesLeft() noexcept {
  struct rlimit files {};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
    return std::size_t{1} << 20;
  }
  // The descriptors open now, counted where the kernel lists them; the listing's own is one.
  std::size_t open = 0;
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(listing)) open += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(listing);
  }
  const auto limit = static_cast<std::size_t>(files.rlim_cur);
  return limit > open ? limit - open : 0;
}

FileName::string_type ComparableName(const FileName& name) {
  return name.native();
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
