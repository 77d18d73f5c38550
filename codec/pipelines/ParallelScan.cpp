#include "codec/pipelines/ParallelScan.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "codec/Errors.h"
#include "codec/pipelines/PooledThread.h"
#include "codec/platform/ThreadSync.h"

namespace codec {
namespace {

// Pieces a worker may be ahead of the one whose findings are being handed on, per worker: the
// bound on the findings held.
constexpr std::size_t kPiecesAheadPerWorker = 4;

struct PieceFindings {
  std::vector<ZlibStreamFacts> streams;
  bool done = false;
  std::exception_ptr failure;
};

class ScanWorkers {
 public:
  ScanWorkers(const PositionalInput& input, bool keepBroken, unsigned threads,
              std::int64_t pieceSize, std::size_t pieceCount)
      : input_(input),
        keepBroken_(keepBroken),
        pieceSize_(pieceSize),
        pieces_(pieceCount),
        ahead_(kPiecesAheadPerWorker * threads) {
    threads_.emplace(
        threads, [this] { Work(); }, [this] { Stop(); });
  }
  ~ScanWorkers() { threads_.reset(); }
  ScanWorkers(const ScanWorkers&) = delete;
  ScanWorkers& operator=(const ScanWorkers&) = delete;

  // Waits for piece `index`'s findings and takes them; raises what scanning it raised. Lets
  // the workers go one piece further.
  std::vector<ZlibStreamFacts> Take(std::size_t index) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return pieces_[index].done; });
    if (pieces_[index].failure) std::rethrow_exception(pieces_[index].failure);
    std::vector<ZlibStreamFacts> streams = std::move(pieces_[index].streams);
    pieces_[index].streams = {};
    taken_ = index + 1;
    lock.unlock();
    wake_.notify_all();
    return streams;
  }

 private:
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
  }

  void Work() {
    std::optional<ZlibStreamJudge> judge;
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] {
          return stopping_ || next_ < std::min(pieces_.size(), taken_ + ahead_);
        });
        if (stopping_) return;
        index = next_++;
      }
      PieceFindings& piece = pieces_[index];
      try {
        if (!judge) judge.emplace(input_);
        const std::int64_t from = static_cast<std::int64_t>(index) * pieceSize_;
        ScanZlibStreams(
            input_, from, from + pieceSize_, keepBroken_, *judge,
            [&](ZlibStreamFacts&& facts) { piece.streams.push_back(std::move(facts)); });
      } catch (...) {
        piece.failure = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        piece.done = true;
      }
      finished_.notify_all();
    }
  }

  const PositionalInput& input_;
  const bool keepBroken_;
  const std::int64_t pieceSize_;
  std::vector<PieceFindings> pieces_;
  const std::size_t ahead_;
  ThreadLock mutex_;
  ThreadCondition wake_;
  ThreadCondition finished_;
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  bool stopping_ = false;
  std::optional<PooledThreads> threads_;
};

void CheckStop(ProgressObserver* observer) {
  if (observer && observer->StopRequested()) throw ECancelled();
}

}  // namespace

void ScanForZlibStreams(const PositionalInput& input, bool keepBroken, unsigned threads,
                        const std::function<void(const ZlibStreamFacts&)>& found,
                        ProgressObserver* observer, std::int64_t pieceSize) {
  const std::int64_t size = input.Size();
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const auto pieceCount = static_cast<std::size_t>((size + pieceSize - 1) / pieceSize);
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, pieceCount));
  std::optional<ZlibStreamJudge> judge;
  if (threads <= 1) {
    judge.emplace(input);
    ScanZlibStreams(
        input, 0, size, keepBroken, *judge, [&](ZlibStreamFacts&& facts) { found(facts); },
        [&](std::int64_t at) {
          if (observer) observer->Progress(at, size);
          CheckStop(observer);
          return true;
        });
    if (observer) observer->Progress(size, size);
    return;
  }
  // The findings of one scan from the start are those of the pieces, but for what a piece
  // found inside a whole stream that an earlier piece found (that scan skips its bytes), and
  // for the bytes a piece skipped inside a stream of its own that is dropped so: a stream
  // found again inside another. Those bytes, past the end of the stream that covers them, are
  // scanned again here. `scanned` is where that one scan stands.
  ScanWorkers workers(input, keepBroken, threads, pieceSize, pieceCount);
  std::int64_t scanned = 0;
  const auto rescan = [&](std::int64_t from, std::int64_t to) {
    if (!judge) judge.emplace(input);
    return ScanZlibStreams(input, from, to, keepBroken, *judge,
                           [&](ZlibStreamFacts&& facts) { found(facts); });
  };
  for (std::size_t index = 0; index < pieceCount; ++index) {
    for (const ZlibStreamFacts& facts : workers.Take(index)) {
      if (facts.offset < scanned) {
        if (facts.Whole() && facts.End() > scanned) scanned = rescan(scanned, facts.End());
        continue;
      }
      found(facts);
      if (facts.Whole()) scanned = facts.End();
    }
    if (observer)
      observer->Progress(std::min(size, static_cast<std::int64_t>(index + 1) * pieceSize), size);
    CheckStop(observer);
  }
}

}  // namespace codec
