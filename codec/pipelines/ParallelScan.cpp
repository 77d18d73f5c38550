#include "codec/pipelines/ParallelScan.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "codec/Errors.h"
#include "codec/pipelines/WorkerPool.h"

namespace codec {
namespace {

// Pieces a worker may be ahead of the one whose findings are being handed on, per worker: the
// bound on the findings held.
constexpr std::size_t kPiecesAheadPerWorker = 4;

// Scans the pieces on the workers, each begun once the owner has taken the findings of all
// but a few pieces before it.
class ScanWorkers {
 public:
  ScanWorkers(const PositionalInput& input, bool keepBroken, unsigned threads,
              std::int64_t pieceSize, std::size_t pieceCount)
      : input_(input),
        keepBroken_(keepBroken),
        pieceSize_(pieceSize),
        ahead_(kPiecesAheadPerWorker * threads),
        found_(pieceCount),
        judges_(threads),
        workers_(threads) {
    for (std::size_t index = 0; index < std::min(pieceCount, ahead_); ++index) QueuePiece(index);
  }
  ScanWorkers(const ScanWorkers&) = delete;
  ScanWorkers& operator=(const ScanWorkers&) = delete;

  // Waits for piece `index`'s findings, taken in order from 0, and takes them; raises what
  // scanning it raised. Lets the workers go one piece further.
  std::vector<ZlibStreamFacts> Take(std::size_t index) {
    // The pieces are queued in order, so piece `index` is the pool's task `index`.
    workers_.Wait(index);
    std::vector<ZlibStreamFacts> streams = std::move(found_[index]);
    found_[index] = {};
    if (index + ahead_ < found_.size()) QueuePiece(index + ahead_);
    return streams;
  }

 private:
  void QueuePiece(std::size_t index) {
    workers_.Queue([this, index](unsigned worker) {
      std::optional<ZlibStreamJudge>& judge = judges_[worker];
      if (!judge) judge.emplace(input_);
      const std::int64_t from = static_cast<std::int64_t>(index) * pieceSize_;
      ScanZlibStreams(input_, from, from + pieceSize_, keepBroken_, *judge,
                      [&](ZlibStreamFacts&& facts) { found_[index].push_back(std::move(facts)); });
    });
  }

  const PositionalInput& input_;
  const bool keepBroken_;
  const std::int64_t pieceSize_;
  const std::size_t ahead_;
  std::vector<std::vector<ZlibStreamFacts>> found_;  // each piece's findings
  std::vector<std::optional<ZlibStreamJudge>> judges_;  // each worker's, made by its first piece
  // Last: the workers end before what they use goes.
  WorkerPool workers_;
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
