// The platform's file services, behind one small interface: a source file to read, a
// destination that replaces its name only once it is complete, full-path expansion and the
// system's text for an error code. FileServicesLinux.cpp implements it for Linux and
// FileServicesWin32.cpp for Windows; what does not depend on the platform (the failure texts,
// the temporary's name) is in FileServicesShared.cpp. Each promise below holds on both
// platforms unless it names one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec/Stream.h"

namespace codec {

// A name as the user typed it; relative names resolve against the current folder.
using FileName = std::filesystem::path;

// A file opened for reading, read from start to end. Windows: while it is open, other
// programs may read the file but not write it. Linux has no such lock; a file that another
// program shortens meanwhile is caught by Read().
// Or read at any offset instead (ReadAt), by several threads at once.
// Linux, the way there: every part of the name is reached from the current folder (or "/")
// one at a time through opened folders, never by the whole name, and a symbolic link in any
// part is followed only where the kernel's rule for sticky, world-writable folders (as /tmp)
// lets this user follow it, whatever fs.protected_symlinks says on the machine: in such a
// folder, only a link of the user's own or of the folder's owner. So another user's link
// planted as the source, or a folder of its path swapped for a link meanwhile, cannot hand the
// user's private file to what is written.
class SourceFile final : public RewindableInput, public PositionalInput {
 public:
  // Opens `name` for reading. Raises EFOpenError ("Cannot open file \"<full path>\". <system
  // text>") when it is missing, a folder, not a regular file (a pipe or a device, which could
  // keep the user waiting forever), or cannot be read; Linux: also when a link on the way may
  // not be followed (above), with the system's text for "permission denied".
  // Linux: a file whose size the system does not know (it reports 0, as for every file in
  // /proc, or its file system is /proc or /sys, whose files report a page or nothing) is read
  // to its end here, and its size is what that read gave: up to 16 MiB, beyond which it
  // raises EFOpenError with the system's text for "file too large".
  explicit SourceFile(const FileName& name);
  ~SourceFile() override;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // Reads up to into.size() bytes. The file gives exactly the size it had when it was opened:
  // ending early (the file shrank) or failing raises EReadError.
  std::size_t Read(std::span<std::uint8_t> into) override;
  // Reads again from the first byte, up to the same size. Raises EReadError when it cannot.
  void Rewind() override;

  // Reads at `offset` within the size at opening, from any number of threads at once; not to
  // be mixed with Read() on one object (Windows moves Read()'s place). Short only at that size's
  // end; a file that has shrunk meanwhile, or a failing read, raises EReadError.
  std::size_t ReadAt(std::int64_t offset, std::span<std::uint8_t> into) const override;

  // Makes the file begin at its byte `offset` (clamped to 0 .. Size()) for what follows, before
  // any read: Read() starts there, Rewind() goes back there, and Size() and ReadAt() count
  // from there. For a stream that starts inside a file. Raises EReadError when it cannot.
  void StartAt(std::int64_t offset);

  // The size at opening (from StartAt()'s offset on).
  std::int64_t Size() const override { return size_; }
  // Linux: the file's read, write and execute bits (mode & 0777) at opening, which a new
  // destination takes. Windows: 0, unused.
  std::uint32_t Permissions() const { return permissions_; }
  // Linux: the file's group at opening, which what is written from it takes where it may.
  // Windows: 0, unused.
  std::uint32_t Group() const { return group_; }

  // Whether `name` reaches this very file, however it gets there: the same name, a symbolic
  // link either way, a hard link, a folder reached by two paths (Linux: the same device and
  // inode; Windows: the same volume and file index, which also covers two spellings of one
  // name). False when `name` reaches no file.
  bool IsSameFileAs(const FileName& name) const;
  // Linux: whether the entry `name` of the folder open as `folder` (a link there not followed)
  // is this very file, for a caller that holds the folder open already.
  bool IsSameFileAt(std::intptr_t folder, const std::string& name) const;

 private:
  std::intptr_t handle_;
  std::int64_t size_ = 0;
  std::int64_t remaining_ = 0;
  std::int64_t start_ = 0;  // StartAt()'s offset
  std::uint32_t permissions_ = 0;
  std::uint32_t group_ = 0;
  // Linux: the whole content of a file whose size the system does not know, read at opening.
  bool readWhole_ = false;
  std::vector<std::uint8_t> whole_;
};

class FolderFlushes;

// The new content of a destination file. Bytes go to a temporary file created exclusively in
// the destination's folder; Commit() makes them durable and renames the temporary over the
// destination in one step. Until then the destination, if it exists, is untouched, and a
// destination that is never committed leaves no trace: the destructor removes the temporary.
// Nor does a process that dies before Commit(), killed or by a power cut: on Linux the
// temporary has no name until Commit() gives it one (O_TMPFILE; on a file system without it,
// a named temporary as on any failure is left); on Windows it is marked for deletion, which
// the system carries out when the process ends, until Commit() clears the mark. A power cut
// after Commit() has begun leaves the older file or the complete new one. Linux: a new
// destination (nothing had its name) is linked straight to its name, with no temporary name
// ever; one that replaces an older file is named as a temporary just before the rename, and a
// kill or a power cut in that instant may leave the temporary's name, holding the complete new
// content. One file of the process at a time is in that instant, so a kill leaves at most one.
// Linux, in place: when the folder takes no new file (the user may not write it) but the
// destination is an existing regular file the user may write, the temporary is made in the
// system's temporary folder ($TMPDIR, else /tmp) with no name anyone can see, and Commit()
// copies it over the destination and flushes it. The destination is untouched by every
// failure, cancel, kill or power cut before that copy begins; one during the copy leaves it
// part old, part new. It keeps its owner and hard links, and its permission bits as below; a
// set-user-ID or set-group-ID bit is cleared before the copy, and where the user may not clear it
// (another user's set-id file) the destination is refused before any work, with the system's text
// for "operation not permitted". Linux, permissions: what is written is never more readable than
// its source. A new destination takes the source's read, write and execute bits (a private file's
// compressed copy is private too); a replaced one keeps those of its own bits that the source has
// too, and never a set-user-ID or set-group-ID bit, also in place. Its group is the source's where
// the user may give it that group (root may; a user, a group it belongs to), otherwise it has
// no group bits: in a setgid folder of another group, that group does not read what the user
// wrote. The new file belongs to whoever runs the program; in place, it keeps its owner.
// Linux, links: the destination's folder is reached as a source is (SourceFile), one part at a
// time through opened folders, under the same rule for links, and every later step (the
// temporary, the checks for "same file", the flush, the rename, the copy in place) works on
// that opened folder, so that a folder of the path swapped for a link meanwhile changes
// nothing. A destination that is a symbolic link keeps the link, and the file it points to is
// replaced, but only where the rule lets this user follow it, at each step of a chain. A
// dangling link that may be followed is replaced by the new file.
// Windows: a replaced destination keeps its hidden, system, archive and not-indexed
// attributes.
class ReplacingFile final : public RestartableOutput {
 public:
  // Prepares to replace `destination` with what is read from `source`. Before anything is
  // created it raises EFCreateError ("Cannot create file \"<full path>\". <reason>") when:
  // - `destination` reaches the very file `source` is (SourceFile::IsSameFileAs); the reason
  //   is "It is the source file itself", since writing it would destroy what is being read;
  // - the destination exists and the user may not write it (Linux: the permission bits, as
  //   faccessat with the effective ids judges them, so root may; Windows: the read-only
  //   attribute); the reason is the system's text for "access denied";
  // - the destination is a folder or names nothing; then the system's text for that;
  // - the destination is not a regular file (Linux: a FIFO, a device or a socket, also at the
  //   end of a link): "Not a regular file", and it is never opened;
  // - Linux: the destination, or a folder on its way, is a symbolic link the rule above
  //   would not follow: the system's text for "permission denied";
  // - Linux: the destination is another user's file in a sticky folder, which only its
  //   owner, the folder's owner or root may replace: the system's text for "operation not
  //   permitted";
  // - the destination's last part is longer than its folder's file system takes; the
  //   system's text for that ("File name too long"; Windows: "The filename or extension is
  //   too long");
  // - Windows: another program holds the destination open without letting it be replaced;
  //   the system's text for the sharing violation.
  // Raises EFCreateError with the system's text when the temporary cannot be created (Linux:
  // nor the destination opened for writing in place, where that path is taken). Linux: the
  // work is done relative to the destination's folder, so any destination name the system
  // takes works, however close its full name is to the system's limit.
  ReplacingFile(const FileName& destination, const SourceFile& source);
  ~ReplacingFile() override;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Raises EWriteError when not every byte can be written.
  void Write(std::span<const std::uint8_t> bytes) override;
  // Empties the temporary; the next Write() starts the new content again. Raises EWriteError
  // when it cannot.
  void Restart() override;
  // Says that the new content will most likely reach `bytes` bytes (a restore's, at least its
  // compressed size), so that PrepareAhead() may take room for them. Linux, in RAM (tmpfs),
  // where every page a write() adds is found, charged and cleared under the file's lock, which
  // costs more than the copy: PrepareAhead() takes room ahead of the writes (fallocate, the
  // size kept), in steps, for up to `bytes` and at most 32 MiB past what is written, and the
  // writes then only fill it. Room not filled is never content: it lies past the file's size,
  // and is given back before the flush (Flush(), Commit()) or with the temporary. A refusal
  // (a full disk, a limit) ends the taking, and the write that needs the room fails as it
  // would have. Elsewhere, and on Windows, nothing is taken: on a disk, room taken first made
  // the flushed writes slower.
  void ExpectAtLeast(std::int64_t bytes);
  bool PrepareAhead() noexcept override;
  // Flushes the new content to disk, the first half of Commit(), so that a caller with many
  // destinations can flush them side by side, from threads of its own (the file system then
  // shares its journal's commits among them), and commit each afterwards. May run on another
  // thread than the writes did, but never beside another call on the same object. Raises
  // EWriteError when the flush fails (disk full, an I/O error); the destination is then as it
  // was, and the object is only to be destroyed, which removes the temporary. Linux, in place:
  // does nothing, since the content goes to the destination only in Commit(), which flushes it
  // there.
  void Flush();
  // Flushes the new content to disk, unless Flush() already has, and then makes it the
  // destination. Raises EWriteError when the flush fails (disk full, an I/O error), and
  // EFCreateError with the system's text when the destination's name refuses the new file at
  // the last moment (another program opened it meanwhile, the folder was taken away); either
  // way the destination is as it was and the temporary is gone. Linux, in place: the copy over
  // the destination is flushed before Commit() returns; EWriteError when the disk cannot hold
  // the new content (found before the copy begins, where the file system can reserve room) or
  // the copy fails, which leaves the destination part old, part new.
  // The rename is made durable before Commit() returns (Linux: the folder is flushed), or,
  // with `folders`, left to `folders`, which flushes each folder once for all the files
  // committed in it (FolderFlushes::Flush). Until then a power cut may bring back the older
  // file, or no file where there was none, but never a mix: the new content is on disk.
  void Commit(FolderFlushes* folders = nullptr);

 private:
  void Discard() noexcept;

  // What one platform's implementation keeps beyond the members below; defined, and used or
  // not, in that platform's file.
  struct PlatformState;

  std::intptr_t handle_;
  FileName destination_;
  FileName temporary_;
  FileName target_;
  bool committed_ = false;
  bool flushed_ = false;
  std::unique_ptr<PlatformState> platform_;
};

// The folders whose renames ReplacingFile::Commit() has left to be made durable, each kept
// once however many files were committed in it. Commit() may add to it from several threads
// at once. Windows: Commit() writes each rename through and leaves nothing here.
class FolderFlushes final {
 public:
  FolderFlushes() = default;
  // Flushes what is still pending, as Flush() does.
  ~FolderFlushes();
  FolderFlushes(const FolderFlushes&) = delete;
  FolderFlushes& operator=(const FolderFlushes&) = delete;

  // Flushes each pending folder once, so that every rename committed in it so far survives a
  // power cut, and forgets them. Raises nothing: a folder that cannot be flushed is skipped,
  // as Commit() skips it (the new contents are on disk already; what is lost is at worst a
  // rename, which leaves the older file).
  void Flush() noexcept;
  // How many folders are pending; each holds a descriptor (Linux) until Flush().
  std::size_t Pending() const;

 private:
  friend class ReplacingFile;
  // Linux: the folder open as `folder` (by descriptor), unless it is pending already.
  void Add(std::intptr_t folder);

  struct Folder {
    std::intptr_t handle;
    std::uint64_t device;
    std::uint64_t node;
  };
  mutable std::mutex mutex_;
  std::vector<Folder> folders_;
};

// `name` made absolute against the current folder and normalised without touching the disk
// (no link is resolved), as shown in error texts.
std::string FullPathName(const FileName& name);

// `name`, already absolute and resolved, as text in which two names of one file are equal:
// as it is on Linux; on Windows, whose file systems ignore case, in lower case. Raises
// nothing but std::bad_alloc.
FileName::string_type ComparableName(const FileName& name);

// How many more files the process may open beside those it holds now, for a caller that keeps
// many open at once: Linux, the soft limit on open files (RLIMIT_NOFILE) less the descriptors
// open; Windows, whose handles know no such small limit, a number larger than any batch needs.
// Raises nothing.
std::size_t OpenFilesLeft() noexcept;

// The system's text for an error code, without trailing spaces, control characters and
// periods.
std::string SystemErrorText(int code);

}  // namespace codec
