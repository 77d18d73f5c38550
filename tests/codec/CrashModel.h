// The file-system operations of one recorded run, read from strace's record of it, and every
// state a crash (a power cut) at any point of that run could leave on disk, under the usual
// model of a journaling file system:
// - data written to a file but not yet flushed by fsync/fdatasync may be lost, partly kept,
//   or kept out of order (some later writes kept, an earlier one lost: a hole of zeros when
//   the file's size had already grown past it); a size set by ftruncate likewise;
// - changes to names (create, link, rename, unlink) reach the disk in the order they were
//   made, and any number of the latest ones not yet synced may be lost; an fsync of a folder
//   keeps every name change made before it;
// - a sync or syncfs keeps everything done before it, data and names alike (the watched
//   folders are taken to be on one file system);
// - whatever was flushed before the crash is kept.
// Crash points lie between every two operations, before the first and after the last.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace testing_support {

// One operation of a run that can change what survives a crash.
struct FsOperation {
  enum class Kind {
    kCreate,       // a new file: `file`, with `name` or with no name (O_TMPFILE)
    kWrite,        // `length` bytes of `file` at `offset`
    kTruncate,     // `file` cut or extended to `length` bytes
    kFlush,        // fsync or fdatasync of `file`: its data and size are kept from here on
    kLink,         // `file` gets the further name `name`
    kRename,       // the file named `from` takes the name `name`, replacing what it held
    kUnlink,       // `name` is removed
    kFlushFolder,  // fsync of a folder: every name change so far is kept
    kFlushAll,     // sync or syncfs: every file's data and every name change so far are kept
  };
  Kind kind = Kind::kCreate;
  int file = -1;
  std::string name;
  std::string from;
  std::int64_t offset = 0;
  std::int64_t length = 0;
  std::string line;  // the line of the record it comes from
};

// What one crash left: which name reaches which file, and the content of the watched ones.
struct CrashState {
  std::size_t crashPoint = 0;        // how many operations were done before the crash
  std::map<std::string, int> names;  // every name under the watched folders, to its file
  std::map<int, Bytes> contents;     // the content of each file a watched name reaches
  std::string story;                 // what was kept and lost, for a failure message
  // The content `name` reaches, or null when it reaches no file.
  const Bytes* ContentOf(const std::string& name) const;
};

class RecordedRun {
 public:
  // Reads the record `trace` of `strace -f -qq -s 0 -o ...` (see kTracedCalls) of a run in
  // which the files `before` (full name to content) were all the files under `folders`, and
  // every byte written to a file under them was the byte at the same offset of `written`,
  // the run's new content. Operations on files outside `folders` are ignored. Raises
  // std::runtime_error for a line it cannot read or an operation on a watched file that the
  // model does not know (a vectored or mapped write, a copy between files in the kernel).
  RecordedRun(const std::string& trace, const std::vector<std::string>& folders,
              std::map<std::string, Bytes> before, Bytes written);
  // The same for a run that wrote several files: every byte written to a file was the byte at
  // the same offset of `written` for the name that file has once the run is over (a new file
  // is known by where it ended up). Raises std::runtime_error also for a write to a file whose
  // name at the end `written` does not list.
  RecordedRun(const std::string& trace, const std::vector<std::string>& folders,
              std::map<std::string, Bytes> before, std::map<std::string, Bytes> written);

  const std::vector<FsOperation>& Operations() const { return operations_; }
  // The file that `name`, one of the files before the run, was.
  int FileBefore(const std::string& name) const { return namesBefore_.at(name); }

  // The same run with every flush of a file taken out, as a program without them would run
  // (a sync keeps the names only).
  RecordedRun WithoutFileFlushes() const;

  // Calls `visit` once for every distinct state a crash could leave, as far as the files that
  // the names `watched` reach can tell (states that differ only in other files count once).
  void ForEachCrashState(const std::vector<std::string>& watched,
                         const std::function<void(const CrashState&)>& visit) const;

 private:
  RecordedRun() = default;
  Bytes ContentAfter(int file, std::size_t crashPoint,
                     const std::map<std::size_t, int>& keptPart) const;

  std::vector<FsOperation> operations_;
  std::map<std::string, int> namesBefore_;
  std::map<int, Bytes> contentsBefore_;
  std::map<int, Bytes> written_;  // by file; a file not listed wrote `everyWritten_`
  Bytes everyWritten_;
};

// The system calls to trace, for strace's -e trace=.
extern const char* const kTracedCalls;

}  // namespace testing_support
