#include "codec/FileBatch.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "codec/Errors.h"
#include "codec/FileCodec.h"
#include "codec/pipelines/FileCoders.h"
#include "codec/pipelines/ObservedSource.h"
#include "codec/pipelines/PipelinedInflate.h"
#include "codec/pipelines/WorkerPool.h"
#include "codec/platform/Processors.h"
#include "codec/platform/ThreadSync.h"

namespace codec {
namespace {

// Threads beyond one per core. A small file's flush waits on the disk far longer than its
// coding takes; while some threads wait there, the others code the next files, and flushes
// that wait together share the file system's journal commits: on the ext4 disk of the 2-core
// machine the bench ran on, 500 new files of 8 KB flushed from 32 threads took 0.03 s where
// one after the other they took 0.07 to 0.2 s (and 1.7 s while other builds wrote there).
constexpr unsigned kFlushingThreads = 14;
// Files begun ahead of the one the observer hears next: a failure told late is not far
// behind, and a stop finds few files done that the observer has not heard of. (Descriptors
// are few whatever it is: only the files in the threads' hands hold any.)
constexpr std::size_t kFilesAhead = 128;
// Folders whose flush may wait, at most; each holds a descriptor meanwhile.
constexpr std::size_t kFoldersPending = 64;
// The descriptors one file in a thread's hands holds at most: its source, its folder, its new
// content, and one more for a moment while its folder is reached or flushed, with one to spare.
constexpr std::size_t kDescriptorsPerFile = 5;

// How the descriptors the process may still open are shared out: a quarter for the folders
// whose flush waits, the rest, less a few for whatever else opens one meanwhile, for the files
// in flight. A limit of 64 (`ulimit -n 64`) still lets a few files go side by side.
struct DescriptorShare {
  std::size_t files;
  std::size_t folders;
};

DescriptorShare ShareOutDescriptors() {
  constexpr std::size_t kSpare = 8;
  const std::size_t left = OpenFilesLeft();
  const std::size_t usable = left > kSpare ? left - kSpare : 0;
  return {std::max<std::size_t>(1, usable * 3 / 4 / kDescriptorsPerFile),
          std::clamp<std::size_t>(usable / 4, 1, kFoldersPending)};
}

// A source large enough to be cut into pieces for every core, judged before opening it: a
// guess for sharing out the work only (a file that grows meanwhile is still done right).
bool RunsAlone(const BatchFile& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file.source, error);
  return !error && size >= static_cast<std::uintmax_t>(kParallelThreshold);
}

// The names that the files of one side-by-side run read and write. Files done side by side
// must not depend on one another: one that reads or writes what another of the run writes
// (`--compress f f.zip`, or two names restored to one file) is left to a later run, so that
// the batch gives what its commands one after another would.
class RunNames {
 public:
  // Adds `file` to the run unless it reads or writes a file that the run writes, or writes
  // one that the run reads; returns whether it did.
  bool Add(const BatchFile& file) {
    const FileName::string_type source = Key(file.source);
    const bool writes = !file.destination.empty();
    const FileName::string_type destination = writes ? Key(file.destination) : source;
    if (written_.contains(source)) return false;
    if (writes && (written_.contains(destination) || read_.contains(destination))) return false;
    read_.insert(source);
    if (writes) written_.insert(destination);
    return true;
  }

 private:
  // The name with its folder as the file system resolves it (links followed, "." and ".."
  // gone; found once per folder, for runs of thousands of files in a few folders), compared
  // as the platform compares names (ComparableName). A name that is itself a link to
  // another file of the run is not seen through: the rules for links at the destination
  // still apply to it.
  FileName::string_type Key(const FileName& name) {
    std::error_code error;
    const FileName absolute = std::filesystem::absolute(name, error).lexically_normal();
    const FileName folder = absolute.parent_path();
    auto found = folders_.find(folder.native());
    if (found == folders_.end()) {
      FileName resolved = std::filesystem::weakly_canonical(folder, error);
      if (error) resolved = folder;
      found = folders_.emplace(folder.native(), std::move(resolved)).first;
    }
    return ComparableName(found->second / absolute.filename());
  }

  std::map<FileName::string_type, FileName> folders_;
  std::set<FileName::string_type> read_;
  std::set<FileName::string_type> written_;
};

// Returns the bytes after the stream of a restore or a test.
std::int64_t RunAlone(Operation operation, TZCompressionLevel level, const BatchFile& file,
                      ProgressObserver& observer) {
  switch (operation) {
    case Operation::kCompress:
      CompressFile(file.source, file.destination, level, &observer);
      return 0;
    case Operation::kUncompress:
      return UncompressFile(file.source, file.destination, &observer);
    case Operation::kTest:
      break;
  }
  return TestFile(file.source, &observer);
}

// What the files coded side by side hear of the caller: its stop only, since its progress
// is told on its own thread.
class StopOnly final : public ProgressObserver {
 public:
  explicit StopOnly(ProgressObserver& observer) : observer_(observer) {}
  void Progress(std::int64_t, std::int64_t) override {}
  bool StopRequested() override { return observer_.StopRequested(); }

 private:
  ProgressObserver& observer_;
};

// One file done side by side: its size, or its failure.
struct Slot {
  std::int64_t size = 0;
  std::int64_t bytesAfterStream = 0;
  std::int64_t restored = 0;  // a restore's or a test's restored bytes
  std::exception_ptr failure;
};

// The cores' turns at coding. Not std::counting_semaphore: libstdc++'s (GCC 12) can miss a
// release when several threads wait at once, and a batch then never ends: it did so, now
// and then, under Wine.
class CodingTurns {
 public:
  explicit CodingTurns(unsigned turns) : free_(turns) {}

  void Take() {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [this] { return free_ > 0; });
    --free_;
  }
  void Give() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    returned_.notify_one();
  }

 private:
  ThreadLock mutex_;
  ThreadCondition returned_;
  unsigned free_;
};

// A turn of one of the cores at coding, held for as long as it lives.
class CodingTurn {
 public:
  explicit CodingTurn(CodingTurns& turns) : turns_(turns) { turns_.Take(); }
  ~CodingTurn() { turns_.Give(); }
  CodingTurn(const CodingTurn&) = delete;
  CodingTurn& operator=(const CodingTurn&) = delete;

 private:
  CodingTurns& turns_;
};

// Small files done side by side, begun in order, each coded on one core at a time, then
// flushed and committed by the thread that coded it, up to kFilesAhead files ahead of the one
// taken last.
class SideBySide {
 public:
  SideBySide(Operation operation, TZCompressionLevel level, std::span<const BatchFile> files,
             ProgressObserver& observer, FolderFlushes& folders, std::size_t filesInFlight)
      : operation_(operation),
        level_(level),
        files_(files),
        stop_(observer),
        folders_(folders),
        slots_(files.size()),
        cores_(UsableProcessors()),
        turns_(cores_),
        workers_(static_cast<unsigned>(
            std::min<std::size_t>({files.size(), cores_ + kFlushingThreads, filesInFlight}))) {
    for (std::size_t index = 0; index < std::min(files.size(), kFilesAhead); ++index) {
      QueueFile(index);
    }
  }
  SideBySide(const SideBySide&) = delete;
  SideBySide& operator=(const SideBySide&) = delete;

  // Waits until file `index` (taken in order from 0) is done, or has failed, and tells how;
  // the files up to kFilesAhead after it may be begun.
  const Slot& Take(std::size_t index) {
    // The files are queued in order, so file `index` is the pool's task `index`.
    if (index >= waited_) {
      workers_.Wait(index);
      waited_ = index + 1;
    }
    if (index + kFilesAhead < files_.size()) QueueFile(index + kFilesAhead);
    return slots_[index];
  }

  // Waits until every file begun or queued so far is done, or has failed, so that none holds
  // room on the disk any more; Take() then tells each as before.
  void Settle() {
    while (waited_ < queued_) workers_.Wait(waited_++);
  }

 private:
  void QueueFile(std::size_t index) {
    workers_.Queue([this, index](unsigned) { Code(files_[index], slots_[index]); });
    queued_ = index + 1;
  }

  // The file's own command, but for the flush of the folder: the refusals, the coding, the
  // flush and the rename.
  void Code(const BatchFile& file, Slot& slot) noexcept {
    try {
      OutOfMemoryAsError([&] {
        SourceFile input(file.source);
        slot.size = input.Size();
        std::unique_ptr<ReplacingFile> output;
        if (operation_ != Operation::kTest) {
          output = std::make_unique<ReplacingFile>(file.destination, input);
        }
        {
          // Opening and creating above, and the flush below, wait on the disk, not a core.
          const CodingTurn turn(turns_);
          ObservedSource observed(input, &stop_);
          DiscardingOutput nothing;
          switch (operation_) {
            case Operation::kCompress:
              DeflateFile(observed, observed.Size(), *output, level_, CoreUse::kOne);
              break;
            case Operation::kUncompress:
            case Operation::kTest: {
              CountedOutput counted = output ? CountedOutput(*output) : CountedOutput(nothing);
              slot.bytesAfterStream = observed.BytesAfter(
                  PipelinedInflateStream(observed, counted, InflateWriting::kOnThisThread));
              slot.restored = counted.Written().load();
              break;
            }
          }
          observed.Finish();
        }
        if (!output) return;
        output->Flush();
        // The last chance to stop before the new content replaces the destination.
        if (stop_.StopRequested()) throw ECancelled();
        // Renames over older files wait on the disk too (the older file's blocks are freed
        // there), and overlap when made from several threads.
        output->Commit(&folders_);
      });
    } catch (...) {
      slot.failure = std::current_exception();
    }
  }

  const Operation operation_;
  const TZCompressionLevel level_;
  const std::span<const BatchFile> files_;
  StopOnly stop_;
  FolderFlushes& folders_;
  std::vector<Slot> slots_;
  const unsigned cores_;
  CodingTurns turns_;
  std::size_t queued_ = 0;  // files 0 to queued_ - 1 are the pool's tasks
  std::size_t waited_ = 0;  // and the first waited_ of them have been waited for
  // Last: the workers end before what they use goes. Going, it drops the files not begun and
  // waits for those in hand, which end early only at the observer's stop.
  WorkerPool workers_;
};

bool IsCancellation(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const ECancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool FailedForNoRoom(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const EWriteError& error) {
    return error.Facts().reason == FailureReason::kSystemError &&
           IsNoRoomError(error.Facts().systemCode);
  } catch (...) {
    return false;
  }
}

// Runs `file` by itself, on every core as its own command would, and tells the observer of it
// as file `index`.
void RunOneAlone(Operation operation, TZCompressionLevel level, const BatchFile& file,
                 std::size_t index, BatchObserver& observer) {
  observer.FileStarting(index);
  std::exception_ptr failure;
  std::int64_t bytesAfterStream = 0;
  try {
    bytesAfterStream = RunAlone(operation, level, file, observer);
  } catch (const ECancelled&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (bytesAfterStream > 0) observer.BytesAfterStream(index, bytesAfterStream);
  observer.FileDone(index, failure);
}

// Runs `files` side by side and tells the observer of each in order, as file `first` + i.
void RunSideBySide(Operation operation, TZCompressionLevel level, std::span<const BatchFile> files,
                   std::size_t first, BatchObserver& observer, FolderFlushes& folders,
                   const DescriptorShare& share) {
  SideBySide run(operation, level, files, observer, folders, share.files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    // At once: the files the threads have done meanwhile are done, and are not told.
    if (observer.StopRequested()) throw ECancelled();
    const Slot& slot = run.Take(i);
    if (IsCancellation(slot.failure)) throw ECancelled();
    if (folders.Pending() >= share.folders) folders.Flush();
    // Files side by side take the free room from one another: on a nearly full disk every one
    // of them may fail where one after another most would fit. A file that found no room is
    // done again by itself once no other file is in hand (those before it done, those begun
    // beside it done or failed and their room given back), so that it fails only where its own
    // command, run then, would.
    if (FailedForNoRoom(slot.failure)) {
      run.Settle();
      RunOneAlone(operation, level, files[i], first + i, observer);
      continue;
    }
    observer.FileStarting(first + i);
    if (!slot.failure) {
      observer.Progress(slot.size, slot.size);
      if (operation != Operation::kCompress) observer.Restored(slot.restored);
    }
    if (!slot.failure && slot.bytesAfterStream > 0) {
      observer.BytesAfterStream(first + i, slot.bytesAfterStream);
    }
    observer.FileDone(first + i, slot.failure);
  }
}

}  // namespace

void RunFileBatch(Operation operation, TZCompressionLevel level, std::span<const BatchFile> files,
                  BatchObserver& observer) {
  // Flushed on every way out, also by a stop: each rename made so far is then durable.
  FolderFlushes folders;
  // Judged once, before any of the batch's files is open.
  const DescriptorShare share = ShareOutDescriptors();
  std::vector<bool> alone(files.size());
  std::transform(files.begin(), files.end(), alone.begin(), RunsAlone);
  for (std::size_t i = 0; i < files.size();) {
    if (observer.StopRequested()) throw ECancelled();
    std::size_t end = i + 1;
    if (!alone[i]) {
      RunNames names;
      names.Add(files[i]);
      while (end < files.size() && !alone[end] && names.Add(files[end])) ++end;
    }
    if (end - i > 1) {
      OutOfMemoryAsError([&] {
        RunSideBySide(operation, level, files.subspan(i, end - i), i, observer, folders, share);
      });
      i = end;
      continue;
    }
    // A large file, or a small one alone between large ones: every core on it, as its own
    // command would do it.
    RunOneAlone(operation, level, files[i], i, observer);
    ++i;
  }
}

}  // namespace codec
