// Windows implementation of the codec's file services.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cwctype>
#include <exception>
#include <memory>
#include <mutex>

#include "codec/Errors.h"
#include "codec/pipelines/PooledThread.h"
#include "codec/platform/FileServices.h"
#include "codec/platform/FileServicesShared.h"
#include "codec/platform/ThreadSync.h"

namespace codec {
namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

HANDLE Handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

SourceFile::SourceFile(const FileName& name) : handle_(-1) {
  // Others may read the file while it is compressed, but not change it.
  const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) RaiseOpenError(name, static_cast<int>(::GetLastError()));
  handle_ = reinterpret_cast<std::intptr_t>(file);
  LARGE_INTEGER size{};
  // A console, pipe or device has no size to check the read against, and may never end.
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size)) {
    ::CloseHandle(file);
    RaiseNotRegularFile(name);
  }
  size_ = size.QuadPart;
  remaining_ = size.QuadPart;
}

SourceFile::~SourceFile() {
  ::CloseHandle(Handle(handle_));
}

std::size_t SourceFile::Read(std::span<std::uint8_t> into) {
  const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, into.size()));
  // A write to each page first. Wine's ReadFile probes the buffer a page at a time, reading
  // a byte and writing it back: on memory never touched (fresh from the allocator, which knows
  // it is zero and skips writing it) the read maps the shared zero page and the write then
  // copies it, which flushes the address translations of every core the process runs on. With
  // a worker per core that took as long as compressing. A first write takes a page at once.
  constexpr std::size_t kPageSize = 4096;
  for (std::size_t at = 0; at < wanted; at += kPageSize) into[at] = 0;
  if (wanted > 0) into[wanted - 1] = 0;
  std::size_t got = 0;
  while (got < wanted) {
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(wanted - got, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(Handle(handle_), into.data() + got, ask, &n, nullptr) || n == 0) {
      throw EReadError();
    }
    got += n;
  }
  remaining_ -= static_cast<std::int64_t>(got);
  return got;
}

std::size_t SourceFile::ReadAt(std::int64_t offset, std::span<std::uint8_t> into) const {
  const std::int64_t from = std::clamp<std::int64_t>(offset, 0, size_);
  const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(size_ - from, into.size()));
  std::size_t got = 0;
  while (got < wanted) {
    // An offset in the OVERLAPPED of a synchronous handle reads there; the file pointer that
    // Read() uses is moved too, so Read() and ReadAt() are not for one file at once.
    const auto at = static_cast<std::uint64_t>(start_ + from) + got;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(wanted - got, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(Handle(handle_), into.data() + got, ask, &n, &where) || n == 0) {
      throw EReadError();
    }
    got += n;
  }
  return got;
}

void SourceFile::Rewind() {
  LARGE_INTEGER start{};
  start.QuadPart = start_;
  if (!::SetFilePointerEx(Handle(handle_), start, nullptr, FILE_BEGIN)) {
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

namespace {

// The volume and file index of an open file: the identity Windows gives a file, whichever
// name, link or spelling reached it.
bool Identity(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
  return ::GetFileInformationByHandle(file, &info) != 0;
}

// The file index alone, which is no question to the volume: under Wine each of those (its
// serial number, GetFileInformationByHandle's first) goes to the mount manager, another
// process, for half a millisecond. False when the system does not tell it.
bool FileIndex(HANDLE file, std::uint64_t& index) {
  IO_STATUS_BLOCK io{};
  FILE_INTERNAL_INFORMATION info{};
  if (::NtQueryInformationFile(file, &io, &info, sizeof info, FileInternalInformation) != 0) {
    return false;
  }
  index = static_cast<std::uint64_t>(info.IndexNumber.QuadPart);
  return true;
}

// Marks the open file `file` to be deleted when its last handle closes (`remove`), or takes
// the mark back. The system honours the mark however the process ends.
bool MarkForDeletion(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

}  // namespace

bool SourceFile::IsSameFileAs(const FileName& name) const {
  // No access asked, every sharing allowed: only the identity is read. The backup flag lets a
  // folder open too.
  const HANDLE other =
      ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  // Two indexes that differ are two files on any volumes; only equal ones need the volumes.
  std::uint64_t myIndex = 0;
  std::uint64_t theirIndex = 0;
  if (FileIndex(Handle(handle_), myIndex) && FileIndex(other, theirIndex) &&
      myIndex != theirIndex) {
    ::CloseHandle(other);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION mine{};
  BY_HANDLE_FILE_INFORMATION theirs{};
  const bool same = Identity(Handle(handle_), mine) && Identity(other, theirs) &&
                    mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
                    mine.nFileIndexHigh == theirs.nFileIndexHigh &&
                    mine.nFileIndexLow == theirs.nFileIndexLow;
  ::CloseHandle(other);
  return same;
}

namespace {

// The temporary flushed on a thread of its own while the writes go on, each time kStep more
// bytes are written, so that the flush before the rename finds little left to do. Linux starts
// the disk writing as the bytes come (sync_file_range, which does not wait); Windows has no
// such call, and one flush of 78 MB at the end took 17 ms under Wine, where the whole restore
// on 15 cores takes 60.
// FlushFileBuffers writes all the buffered data of the file, whichever handle wrote it
// (https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-flushfilebuffers); Wine
// runs it as an fsync of the file. The flushes go through a second handle of the temporary:
// the system serializes all I/O on a handle opened without FILE_FLAG_OVERLAPPED
// (https://learn.microsoft.com/windows/win32/api/fileapi/nf-fileapi-createfilew), so a flush
// through the writes' own handle would hold up the next write until the disk had the data; an
// overlapped handle instead costs Wine two calls to its server for every write (its completion
// and its event), which took as long as the flushes saved.
class EarlyFlushes {
 public:
  EarlyFlushes() = default;
  ~EarlyFlushes() { Close(); }
  EarlyFlushes(const EarlyFlushes&) = delete;
  EarlyFlushes& operator=(const EarlyFlushes&) = delete;

  // Flushes through `file` from now on, a handle of the temporary with write access, which it
  // closes (Close()); none are made before.
  void FlushThrough(HANDLE file) { file_ = file; }

  // Tells that the temporary holds `written` bytes now; the thread starts at the first step.
  // One that cannot be started leaves all the flushing to the end.
  void Wrote(std::int64_t written) {
    if (file_ == nullptr) return;
    if (!thread_) {
      if (written < kStep) return;
      written_ = written;
      try {
        thread_ = std::make_unique<PooledThread>([this] { Run(); });
      } catch (const std::exception&) {
        Close();
      }
      return;
    }
    const std::lock_guard hold(lock_);
    written_ = written;
    if (written_ - flushStarted_ >= kStep) changed_.notify_one();
  }

  // Waits for a flush under way and ends the thread; a later Wrote() counts from 0 again.
  // Returns the error of the first flush that failed, ERROR_SUCCESS when none did: a failure is
  // kept for good, since what that flush did not write may be lost.
  DWORD Stop() noexcept {
    if (thread_) {
      {
        const std::lock_guard hold(lock_);
        stopping_ = true;
      }
      changed_.notify_one();
      thread_.reset();
      stopping_ = false;
    }
    written_ = 0;
    flushStarted_ = 0;
    return error_;
  }

  // Stop(), and the handle closed: no more flushes.
  DWORD Close() noexcept {
    const DWORD error = Stop();
    if (file_ != nullptr) ::CloseHandle(file_);
    file_ = nullptr;
    return error;
  }

 private:
  static constexpr std::int64_t kStep = 8 << 20;

  void Run() {
    std::unique_lock hold(lock_);
    while (error_ == ERROR_SUCCESS) {
      changed_.wait(hold, [this] { return stopping_ || written_ - flushStarted_ >= kStep; });
      if (stopping_) return;
      flushStarted_ = written_;
      hold.unlock();
      const DWORD error = ::FlushFileBuffers(file_) ? ERROR_SUCCESS : ::GetLastError();
      hold.lock();
      error_ = error;
    }
  }

  HANDLE file_ = nullptr;
  ThreadLock lock_;
  ThreadCondition changed_;
  std::int64_t written_ = 0;       // bytes in the file, as Wrote() told
  std::int64_t flushStarted_ = 0;  // bytes in the file when the last flush began
  bool stopping_ = false;
  DWORD error_ = ERROR_SUCCESS;
  std::unique_ptr<PooledThread> thread_;
};

// Sources from this size on have a second handle made for early flushes: a restore writes
// about three times its source, so such a source may reach the first step. Smaller ones, which
// a batch may have by the thousand, cost no second open.
constexpr std::int64_t kEarlyFlushesFrom = 2 << 20;

}  // namespace

struct ReplacingFile::PlatformState {
  std::int64_t written = 0;  // since the start or the last Restart()
  EarlyFlushes flushes;
};

namespace {

// Whether the last part of `name` is longer than the volume of `inFolder`, a file open in its
// folder, takes: such a name would only be refused by the final rename, after all the work.
// Asked of the open file, the system asks its volume one question (under Wine one trip to
// the mount manager, another process); asked of the folder's name, it also opened the
// volume's device, then the root (1.6 ms in all under Wine, and a warning on the standard
// error as root).
bool NameTooLong(HANDLE inFolder, const FileName& name) {
  DWORD longest = 0;
  if (!::GetVolumeInformationByHandleW(inFolder, nullptr, 0, nullptr, &longest, nullptr, nullptr,
                                       0)) {
    return false;
  }
  return name.filename().wstring().size() > longest;
}

// Whether another program holds `name` open without letting it be deleted or replaced, which
// the final rename would find only after all the work. The file is opened for nothing but
// that question and closed at once.
DWORD SharingRefusal(const FileName& name) {
  const HANDLE probe =
      ::CreateFileW(name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
    return ERROR_SUCCESS;
  }
  const DWORD error = ::GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? error : ERROR_SUCCESS;
}

}  // namespace

ReplacingFile::ReplacingFile(const FileName& destination, const SourceFile& source)
    : handle_(-1),
      destination_(destination),
      target_(destination),
      platform_(std::make_unique<PlatformState>()) {
  if (destination.empty()) RaiseCreateError(destination, ERROR_PATH_NOT_FOUND);
  const DWORD attributes = ::GetFileAttributesW(destination.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    RaiseCreateError(destination, ERROR_ACCESS_DENIED);
  }
  // The read-only mark means "do not overwrite this"; the final rename would refuse it too,
  // but only after the whole file had been written.
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    RaiseCreateError(destination, ERROR_ACCESS_DENIED);
  }
  if (source.IsSameFileAs(destination)) RaiseSameFile(destination);
  if (exists) {
    if (const DWORD refusal = SharingRefusal(destination); refusal != ERROR_SUCCESS) {
      RaiseCreateError(destination, static_cast<int>(refusal));
    }
  }
  DWORD error = ERROR_SUCCESS;
  // The second handle for early flushes needs the first to share writing. Another program
  // could then open the temporary to write it too, but only with the right to write a file
  // of the user's in that folder, which would let it change the destination after the rename
  // as well; Windows lets no one open it once it is marked for deletion below (Wine does).
  const bool flushedEarly = source.Size() >= kEarlyFlushesFrom;
  const NameAttempt outcome =
      WithFreshName(target_.parent_path(), temporary_, [&](const FileName& fresh) {
        // CREATE_NEW: never open something another process put at that name. DELETE access
        // for the deletion mark below.
        const HANDLE file = ::CreateFileW(fresh.c_str(), GENERIC_WRITE | DELETE,
                                          flushedEarly ? FILE_SHARE_WRITE : 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
          handle_ = reinterpret_cast<std::intptr_t>(file);
          return NameAttempt::kMade;
        }
        error = ::GetLastError();
        return error == ERROR_FILE_EXISTS ? NameAttempt::kNameTaken : NameAttempt::kFailed;
      });
  if (outcome != NameAttempt::kMade) RaiseCreateError(destination, static_cast<int>(error));
  if (NameTooLong(Handle(handle_), destination)) {
    Discard();
    RaiseCreateError(destination, ERROR_FILENAME_EXCED_RANGE);
  }
  // Before the mark, after which Windows opens the file no more. None made, none flushed early.
  if (flushedEarly) {
    const HANDLE flushing =
        ::ReOpenFile(Handle(handle_), GENERIC_WRITE, FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (flushing != INVALID_HANDLE_VALUE) platform_->flushes.FlushThrough(flushing);
  }
  // Should the process die before Commit(), the system removes the temporary. Best effort: a
  // file system without the mark still has the temporary removed on every other path.
  MarkForDeletion(Handle(handle_), true);
}

ReplacingFile::~ReplacingFile() {
  if (!committed_) Discard();
}

void ReplacingFile::Discard() noexcept {
  platform_->flushes.Close();
  if (handle_ != -1) ::CloseHandle(Handle(handle_));
  handle_ = -1;
  ::DeleteFileW(temporary_.c_str());
}

void ReplacingFile::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(Handle(handle_), bytes.data(), ask, &n, nullptr)) {
      RaiseWriteError(destination_, static_cast<int>(::GetLastError()));
    }
    // Written, but nothing: the disk is full.
    if (n == 0) RaiseWriteError(destination_, ERROR_DISK_FULL);
    bytes = bytes.subspan(n);
    platform_->written += n;
  }
  platform_->flushes.Wrote(platform_->written);
}

void ReplacingFile::Restart() {
  // No flush beside the emptying; the next one a step after the new start.
  if (const DWORD error = platform_->flushes.Stop(); error != ERROR_SUCCESS) {
    RaiseWriteError(destination_, static_cast<int>(error));
  }
  platform_->written = 0;
  const HANDLE file = Handle(handle_);
  if (!::SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
    RaiseWriteError(destination_, static_cast<int>(::GetLastError()));
  }
}

void ReplacingFile::ExpectAtLeast(std::int64_t) {}

bool ReplacingFile::PrepareAhead() noexcept {
  return false;
}

void ReplacingFile::Flush() {
  if (flushed_) return;
  if (const DWORD error = platform_->flushes.Close(); error != ERROR_SUCCESS) {
    RaiseWriteError(destination_, static_cast<int>(error));
  }
  if (!::FlushFileBuffers(Handle(handle_))) {
    RaiseWriteError(destination_, static_cast<int>(::GetLastError()));
  }
  flushed_ = true;
}

// The rename is written through (MOVEFILE_WRITE_THROUGH): nothing is left to `folders`.
void ReplacingFile::Commit(FolderFlushes*) {
  Flush();
  const HANDLE file = Handle(handle_);
  // Kept until the data is safe; if the mark cannot be taken back, closing removes the file,
  // and the destination stays as it was.
  if (!MarkForDeletion(file, false)) {
    RaiseWriteError(destination_, static_cast<int>(::GetLastError()));
  }
  handle_ = -1;
  if (::CloseHandle(file) == 0) RaiseWriteError(destination_, static_cast<int>(::GetLastError()));
  // One rename replaces the destination; a destination another program opened since the
  // constructor looked refuses it and stays as it was. Its hidden, system and archive marks
  // carry over to the new content.
  const DWORD attributes = ::GetFileAttributesW(target_.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    ::SetFileAttributesW(
        temporary_.c_str(),
        attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
  }
  const bool replaced = ::MoveFileExW(temporary_.c_str(), target_.c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!replaced) {
    DWORD error = ::GetLastError();
    // A destination that another program opened meanwhile, without letting it be replaced,
    // fails the rename as "access denied" (on Windows as under Wine), which reads like a
    // read-only file. Asked again, the system names the cause itself: a sharing violation.
    if (error == ERROR_ACCESS_DENIED) {
      if (const DWORD refusal = SharingRefusal(target_); refusal != ERROR_SUCCESS) error = refusal;
    }
    RaiseCreateError(destination_, static_cast<int>(error));
  }
  committed_ = true;
}

FolderFlushes::~FolderFlushes() {
  Flush();
}

void FolderFlushes::Add(std::intptr_t) {}

std::size_t FolderFlushes::Pending() const {
  return 0;
}

void FolderFlushes::Flush() noexcept {}

FileName::string_type ComparableName(const FileName& name) {
  std::wstring text = name.native();
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

std::string FullPathName(const FileName& name) {
  const DWORD size = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return Utf8(name.wstring());
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
  full.resize(length);
  return Utf8(full);
}

std::string SystemErrorText(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer != nullptr ? buffer : L"", length);
  ::LocalFree(buffer);
  while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) text.pop_back();
  return Utf8(text);
}

std::size_t OpenFilesLeft() noexcept {
  return std::size_t{1} << 20;
}

}  // namespace codec
