// Restoring a stream cut into pieces on every core, with zlib's verdict.
//
// Many writers cut their deflate data into pieces that refer to nothing before them, each
// ended by a flush: this program's compressor (LibdeflatePiece.cpp), pigz -i, any writer that
// full-flushes. A flush ends with an empty stored block, whose last four bytes, 00 00 FF FF,
// end on a byte boundary. So:
//
//   1. PieceCutter reads the data in order and cuts it after each 00 00 FF FF (merging pieces
//      too short to be worth a worker's time, and cutting where none comes for too long).
//   2. A worker decodes each piece with ISA-L as if it began the data, with no history, into
//      the piece's own output buffer, while DeflateChecker follows the same bytes from the
//      same start: whether zlib would accept them, whether they end exactly at the cut (the
//      next block starting at the next byte) or with the final block, and whether a distance
//      reaches before the piece.
//   3. This thread takes the pieces in order. The first begins the data; each next one begins
//      where a block does only if the decode of the one before, itself proven, ended exactly at
//      its cut: nothing is assumed of who wrote the stream, a false 00 00 FF FF (inside a
//      Huffman block, or a stored block's bytes) fails that test. A proven piece that reaches
//      into the bytes before it is decoded again here, with the last 32 KiB before it. Where a
//      piece's start is not proven (the cut before it was no cut), this thread decodes on from
//      the last proven start, ISA-L and the checker together, until they end at a cut again.
//   4. Accepted pieces are written in order on a thread of their own (PieceWriter), while
//      this one checks the next; their Adler-32s, taken by the workers, are combined
//      (adler32_combine) and compared with the trailer.
//
// Whatever fails on the way (damage, a cut stream, a trailer that differs, a stream that is one
// long piece) makes the whole stream restored again by PipelinedInflateStream, whose outcome is
// zlib's; so this path only ever claims a success that zlib's inflate would give, with zlib's
// bytes, and the restores of damaged streams cost what they did.
#include "codec/pipelines/ParallelInflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "codec/Errors.h"
#include "codec/engines/IsalInflate.h"
#include "codec/engines/ZlibCoder.h"
#include "codec/format/Adler32.h"
#include "codec/format/DeflateChecker.h"
#include "codec/format/ZlibFrame.h"
#include "codec/pipelines/OrderedWriter.h"
#include "codec/pipelines/PipelinedInflate.h"
#include "codec/pipelines/PooledThread.h"
#include "codec/pipelines/UninitializedBuffer.h"
#include "codec/pipelines/WorkerPool.h"
#include "codec/platform/ByteSearch.h"
#include "codec/platform/Processors.h"
#include "codec/platform/ThreadSync.h"

namespace codec {
namespace {

using Buffer = UninitializedBuffer;

static_assert(2 * (InflatePieceSizes{}.maxInput + InflatePieceSizes{}.maxOutput) <=
              kInflateBudgetPerCore);
// Reads from the source in steps of this, as the other restores do: the observer hears of
// progress, and may stop the restore, at each read. A quarter of the other restores' step, so
// that the bytes read past a cut, which are copied to the next piece, are few.
constexpr std::size_t kReadSize = kInputChunkSize / 4;

struct Piece {
  Buffer input;
  std::uint64_t start = 0;  // of its first byte, in the deflate data
  bool candidate = false;   // it starts at the data's start or after a 00 00 FF FF

  // What the worker found, from the piece's start as a block's start.
  enum class Proof { kNone, kToCut, kToEnd };
  Proof proof = Proof::kNone;
  std::size_t endUsed = 0;     // kToEnd: the bytes up to the data's end
  bool reachesBefore = false;  // a distance reaches before the piece
  bool decoded = false;        // the output below is the piece's whole output
  Buffer output;
  std::size_t produced = 0;
  std::uint32_t adler = 1;

  // Its decoding by a worker: the task's number, and whether it has ended.
  std::size_t task = 0;
  std::atomic<bool> decodedYet{false};
};

// Cuts the deflate data, read in order from the source, into pieces at the candidates. The
// bytes are read straight into the buffer of the piece they fall in, which is reused from piece
// to piece: a copy of every byte on this thread, into memory touched for the first time, made
// the cutting the slowest step of a restore on 15 cores. Only the bytes of the last read that
// lie past a cut are copied again, to the start of the next piece.
class PieceCutter {
 public:
  PieceCutter(InputStream& source, std::uint64_t readBefore, const InflatePieceSizes& sizes)
      : source_(source), sizes_(sizes), totalRead_(readBefore) {}

  // Fills `piece` with the next piece; false once the source has ended and every byte is in a
  // piece. Raises what the source raises.
  bool Next(Piece& piece) {
    Buffer& bytes = piece.input;
    // A piece never holds more: a read stops at maxInput.
    bytes.reserve(std::max(sizes_.maxInput, ahead_.size()));
    bytes.assign(ahead_.begin(), ahead_.end());
    ahead_.clear();
    std::size_t scanned = 0;
    for (;;) {
      if (const std::optional<std::size_t> cut = FindCut(bytes, scanned); cut) {
        return Cut(piece, *cut, true);
      }
      if (bytes.size() >= sizes_.maxInput) return Cut(piece, sizes_.maxInput, false);
      if (ended_) return !bytes.empty() && Cut(piece, bytes.size(), true);
      ReadInto(bytes, sizes_.maxInput - bytes.size());
    }
  }

  // Appends to `into` the bytes not yet cut into pieces, reading more from the source, until
  // `into` holds `count` bytes or the source ends.
  void TakeRest(std::vector<std::uint8_t>& into, std::size_t count) {
    while (into.size() < count) {
      if (ahead_.empty()) {
        if (ended_) return;
        ReadInto(ahead_, kReadSize);
        continue;
      }
      const auto take = static_cast<std::ptrdiff_t>(std::min(count - into.size(), ahead_.size()));
      into.insert(into.end(), ahead_.begin(), ahead_.begin() + take);
      ahead_.erase(ahead_.begin(), ahead_.begin() + take);
    }
  }

  // Every byte read from the source so far.
  std::uint64_t TotalRead() const { return totalRead_; }

 private:
  // The end of the piece in `bytes`: 4 bytes after the first 00 00 FF FF that ends at least
  // sizes_.minInput and at most sizes_.maxInput bytes into them. `scanned` is where the scan
  // goes on (no cut ends before it), kept between the calls for one piece.
  std::optional<std::size_t> FindCut(const Buffer& bytes, std::size_t& scanned) const {
    const std::uint8_t* const base = bytes.data();
    const std::size_t have = std::min(bytes.size(), sizes_.maxInput);
    for (std::size_t at = std::max(scanned, std::max<std::size_t>(sizes_.minInput, 4) - 4);
         at + 4 <= have;) {
      const std::uint8_t* const found = FindByte(base + at + 2, have - at - 2, 0xFF);
      if (found == nullptr) break;
      const auto ff = static_cast<std::size_t>(found - base);
      at = ff - 2;
      if (ff + 2 <= have && base[ff + 1] == 0xFF && base[at] == 0 && base[at + 1] == 0) {
        return at + 4;
      }
      ++at;
    }
    // A pattern may straddle the end of what is read so far.
    scanned = have >= 3 ? std::max(scanned, have - 3) : scanned;
    return std::nullopt;
  }

  // Ends the piece in `piece.input` after `length` bytes; those past it begin the next piece.
  bool Cut(Piece& piece, std::size_t length, bool nextIsCandidate) {
    Buffer& bytes = piece.input;
    ahead_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(length), bytes.end());
    bytes.resize(length);
    piece.start = offset_;
    piece.candidate = candidate_;
    candidate_ = nextIsCandidate;
    offset_ += length;
    return true;
  }

  // Appends at most `most` bytes of the source (and at most kReadSize) to `bytes`.
  void ReadInto(Buffer& bytes, std::size_t most) {
    const std::size_t old = bytes.size();
    const std::size_t step = std::min(most, kReadSize);
    bytes.resize(old + step);
    const std::size_t got = source_.Read({bytes.data() + old, step});
    bytes.resize(old + got);
    totalRead_ += got;
    if (got == 0) ended_ = true;
  }

  InputStream& source_;
  const InflatePieceSizes sizes_;
  Buffer ahead_;              // read past the last cut: the next piece's first bytes
  std::uint64_t offset_ = 0;  // in the deflate data, of ahead_[0]
  std::uint64_t totalRead_;
  bool ended_ = false;
  bool candidate_ = true;  // the data's start is a block's start
};

// Decodes `piece` from its start as a block's start, with no history (see the top).
void DecodePiece(IsalInflater& isal, Piece& piece, std::size_t maxOutput) {
  const std::span<const std::uint8_t> input(piece.input.data(), piece.input.size());
  piece.output.resize(maxOutput);
  isal.Reset();
  const IsalInflater::Filled filled =
      isal.DecodeInto(input, {piece.output.data(), piece.output.size()}, piece.produced);

  // The checker follows the piece where it lies, just read by ISA-L.
  DeflateChecker checker(DeflateChecker::HistoryUnknown{});
  const DeflateChecker::Verdict verdict = checker.Follow(input);
  piece.reachesBefore = checker.ReachesBefore();
  piece.proof = Piece::Proof::kNone;
  if (verdict == DeflateChecker::Verdict::kMore && checker.AtBlockStart()) {
    piece.proof = Piece::Proof::kToCut;
  } else if (verdict == DeflateChecker::Verdict::kEnd) {
    piece.proof = Piece::Proof::kToEnd;
    piece.endUsed = input.size() - checker.UnusedBytes();
  }
  piece.decoded = !piece.reachesBefore &&
                  ((piece.proof == Piece::Proof::kToCut && filled == IsalInflater::Filled::kMore) ||
                   (piece.proof == Piece::Proof::kToEnd && filled == IsalInflater::Filled::kEnd &&
                    input.size() - isal.Unused() == piece.endUsed));
  if (piece.decoded) piece.adler = Adler32(1, {piece.output.data(), piece.produced});
}

// The workers: each decodes the pieces queued, in order, keeping its ISA-L state from piece
// to piece.
class PieceWorkers {
 public:
  PieceWorkers(unsigned threads, std::size_t maxOutput)
      : maxOutput_(maxOutput), isal_(threads), pool_(threads) {}

  void Queue(Piece* piece) {
    piece->decodedYet.store(false, std::memory_order_relaxed);
    piece->task = pool_.Queue([this, piece](unsigned worker) {
      std::optional<IsalInflater>& isal = isal_[worker];
      if (!isal) isal.emplace();
      DecodePiece(*isal, *piece, maxOutput_);
      piece->decodedYet.store(true, std::memory_order_release);
    });
  }

  // Whether `piece`, queued, is decoded (WaitFor() then returns at once).
  static bool Done(const Piece& piece) { return piece.decodedYet.load(std::memory_order_acquire); }

  // Waits until `piece`, queued, is decoded; raises what decoding it raised. Once for each
  // time it was queued.
  void WaitFor(const Piece& piece) { pool_.Wait(piece.task); }

 private:
  const std::size_t maxOutput_;
  std::vector<std::optional<IsalInflater>> isal_;  // one for each worker
  // Last: its workers end before the states they use go.
  WorkerPool pool_;
};

// The bytes a worker decoded into `piece`.
std::span<const std::uint8_t> PieceBytes(const std::unique_ptr<Piece>& piece) {
  return {piece->output.data(), piece->produced};
}

// Writes the workers' pieces on a thread of its own, so that the writes overlap the reading
// and the checking on this thread; a piece written comes back for reuse. Any number may wait
// (the restore bounds how many pieces there are): a destination that takes the bytes more
// slowly than the workers make them (one thread writes a file in RAM at under 3 GB/s) then
// never holds up the reading of the next ones.
using PieceWriter = OrderedWriter<std::unique_ptr<Piece>, PieceBytes, true>;

// What has been restored so far: written to the destination in order, summed, its last 32 KiB
// kept for a piece that reaches back into them.
class Restored final : public OutputStream {
 public:
  explicit Restored(OutputStream& destination) : destination_(destination), writer_(destination) {}

  // Bytes decoded on this thread, written here once the pieces before them are.
  void Write(std::span<const std::uint8_t> bytes) override {
    writer_.Drain();
    destination_.Write(bytes);
    adler_ = Adler32(adler_, bytes);
    Remember(bytes);
  }
  // A piece that its worker decoded and summed, written on the writer's thread.
  void WritePiece(std::unique_ptr<Piece> piece) {
    const std::span<const std::uint8_t> bytes(piece->output.data(), piece->produced);
    adler_ = static_cast<std::uint32_t>(
        adler32_combine(adler_, piece->adler, static_cast<z_off_t>(bytes.size())));
    Remember(bytes);
    writer_.Queue(std::move(piece));
  }
  // Waits until everything is written; raises what writing raised.
  void Finish() { writer_.Drain(); }
  // See OrderedWriter::PrepareWhileIdle.
  void PrepareWhileIdle() { writer_.PrepareWhileIdle(); }
  // A piece written, for reuse, or none (see PieceWriter::TakeWritten).
  std::unique_ptr<Piece> TakeWritten(bool wait) {
    std::optional<std::unique_ptr<Piece>> piece = writer_.TakeWritten(wait);
    return piece ? std::move(*piece) : nullptr;
  }

  std::uint32_t Adler() const { return adler_; }
  std::uint64_t Total() const { return total_; }
  std::span<const std::uint8_t> Window() const { return window_; }

 private:
  void Remember(std::span<const std::uint8_t> bytes) {
    total_ += bytes.size();
    if (bytes.size() >= kDeflateWindowSize) {
      window_.assign(bytes.end() - kDeflateWindowSize, bytes.end());
      return;
    }
    window_.insert(window_.end(), bytes.begin(), bytes.end());
    if (window_.size() > kDeflateWindowSize) {
      window_.erase(window_.begin(), window_.end() - kDeflateWindowSize);
    }
  }

  OutputStream& destination_;
  PieceWriter writer_;
  std::uint32_t adler_ = 1;
  std::uint64_t total_ = 0;
  std::vector<std::uint8_t> window_;
};

// The restore of the pieces; nullopt where it proves nothing and the stream is to be restored
// again from its start by the one-thread restore.
class PieceRestore {
 public:
  PieceRestore(InputStream& source, std::uint64_t readBefore, OutputStream& destination,
               unsigned threads, const InflatePieceSizes& sizes, InflateReport& report)
      : cutter_(source, readBefore, sizes),
        sizes_(sizes),
        threads_(threads),
        maxPieces_(2 * std::size_t{threads}),
        report_(report),
        restored_(destination) {}

  // The bytes read after the trailer, or nullopt.
  std::optional<std::size_t> Run() {
    // A stream whose first piece ran to the longest without a cut is one piece, as zlib writes
    // it: the one-thread restore, with its checker on a second core, is the faster there. Told
    // from the first two pieces, before more is read.
    FillQueue(2);
    if (queue_.size() < 2 || !queue_[1]->candidate) return std::nullopt;
    dispatching_ = true;
    // A stream cut into pieces is mostly restored here: the writer, idle until the first piece
    // is proven, may take room for what comes.
    restored_.PrepareWhileIdle();
    for (const std::unique_ptr<Piece>& piece : queue_) Dispatch(*piece);
    bool proven = true;  // the head piece starts where a block does
    for (;;) {
      // Pieces are read ahead for the workers once the stream has proven a first piece, as
      // many as there are. Before that, and decoding alone, this thread needs only the next
      // piece: pieces read ahead of a stream that turns out to go to the one-thread restore
      // (zlib's stored blocks, with false cuts among their bytes) would be wasted. A ramp that
      // doubled the pieces read ahead with each piece proven left most workers idle for the
      // first quarter of a restore on 15 cores.
      FillQueue(proven && taken_ > 0 ? maxPieces_ : 2);
      if (queue_.empty()) return std::nullopt;  // the data ends unfinished
      Piece& head = *queue_.front();
      if (head.candidate) workers_->WaitFor(head);
      if (proven && head.candidate && head.proof != Piece::Proof::kNone &&
          (!head.reachesBefore || restored_.Total() >= kDeflateWindowSize)) {
        const bool toEnd = head.proof == Piece::Proof::kToEnd;
        const std::vector<std::uint8_t> trailer =
            toEnd ? Trailer(head, head.endUsed) : std::vector<std::uint8_t>();
        const std::uint64_t end = head.start + head.endUsed;
        if (!TakeProven()) return std::nullopt;
        if (toEnd) return Finish(trailer, end);
        continue;
      }
      // The start is proven, the rest not: decoded here with the checker, on to a cut that ends
      // a block or to the data's end.
      if (proven) StartAlone();
      proven = false;
      const std::optional<std::size_t> end = DecodeAlone(head);
      if (failed_) return std::nullopt;
      if (end) return Finish(Trailer(head, *end), head.start + *end);
      proven = checker_->AtBlockStart();
      Recycle();
    }
  }

 private:
  // Reads pieces ahead and hands them to the workers, up to `most` of them in flight, or
  // fewer: none once the head piece is decoded (its bytes are for the writer first, which is
  // the slower where the destination is a file), and none while every piece is in use.
  void FillQueue(std::size_t most) {
    while (queue_.size() < most) {
      if (dispatching_ && !queue_.empty() && queue_.front()->candidate &&
          PieceWorkers::Done(*queue_.front())) {
        return;
      }
      std::unique_ptr<Piece> piece = FreePiece();
      if (!piece) return;
      if (!cutter_.Next(*piece)) {
        spare_.push_back(std::move(piece));
        return;
      }
      if (dispatching_) Dispatch(*piece);
      queue_.push_back(std::move(piece));
    }
  }

  // A piece to fill: one written or set aside, a new one while there are fewer than
  // maxPieces_, or none while the workers have some in hand. With none in hand, the next one
  // the writer is done with.
  std::unique_ptr<Piece> FreePiece() {
    if (std::unique_ptr<Piece> piece = restored_.TakeWritten(false)) return piece;
    if (!spare_.empty()) {
      std::unique_ptr<Piece> piece = std::move(spare_.back());
      spare_.pop_back();
      return piece;
    }
    if (pieces_ < maxPieces_) {
      ++pieces_;
      return std::make_unique<Piece>();
    }
    if (!queue_.empty()) return nullptr;
    if (std::unique_ptr<Piece> piece = restored_.TakeWritten(true)) return piece;
    ++pieces_;  // every piece accounted for is elsewhere: not expected
    return std::make_unique<Piece>();
  }

  // Hands `piece` to the workers where it starts at a candidate; the workers start with the
  // first one.
  void Dispatch(Piece& piece) {
    if (!piece.candidate) return;
    if (!workers_) workers_.emplace(threads_, sizes_.maxOutput);
    workers_->Queue(&piece);
  }

  void Recycle() {
    spare_.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }

  // Writes the proven head piece, decoded by its worker or, where it reaches before its start
  // or expands beyond a worker's budget, here with the window before it, and takes it off the
  // queue. False where ISA-L does not reach the end the checker found.
  bool TakeProven() {
    ++taken_;
    Piece& head = *queue_.front();
    if (head.decoded) {
      ++report_.fromWorkers;
      std::unique_ptr<Piece> piece = std::move(queue_.front());
      queue_.pop_front();
      restored_.WritePiece(std::move(piece));
      return true;
    }
    ++report_.withWindow;
    isal_.Reset(restored_.Window());
    const bool toEnd = head.proof == Piece::Proof::kToEnd;
    const std::span<const std::uint8_t> input(head.input.data(),
                                              toEnd ? head.endUsed : head.input.size());
    const IsalInflater::Outcome outcome = isal_.Decode(input, Scratch(), restored_);
    Recycle();
    return toEnd ? outcome == IsalInflater::Outcome::kEnd && isal_.Unused() == 0
                 : outcome == IsalInflater::Outcome::kMore;
  }

  void StartAlone() {
    isal_.Reset(restored_.Window());
    checker_.emplace(restored_.Total());
    decodedAlone_ = 0;
  }

  // Follows `head` with ISA-L and the checker from where StartAlone() set them: the bytes used
  // up to the data's end when it ends in `head`, else nullopt, with failed_ set where they
  // disagree, refuse, or went on alone too long.
  std::optional<std::size_t> DecodeAlone(Piece& head) {
    const std::span<const std::uint8_t> input(head.input.data(), head.input.size());
    decodedAlone_ += input.size();
    ++report_.alone;
    const DeflateChecker::Verdict verdict = checker_->Follow(input);
    if (verdict == DeflateChecker::Verdict::kRefused || decodedAlone_ > sizes_.mostAlone) {
      failed_ = true;
      return std::nullopt;
    }
    const std::size_t used = verdict == DeflateChecker::Verdict::kEnd
                                 ? input.size() - checker_->UnusedBytes()
                                 : input.size();
    const IsalInflater::Outcome outcome = isal_.Decode(input.first(used), Scratch(), restored_);
    if (verdict == DeflateChecker::Verdict::kEnd) {
      if (outcome != IsalInflater::Outcome::kEnd || isal_.Unused() != 0) failed_ = true;
      return used;
    }
    if (outcome != IsalInflater::Outcome::kMore) failed_ = true;
    return std::nullopt;
  }

  // With the data's end `used` bytes into `head`: at least the 4 bytes after it, where the
  // source has them, from `head`, the pieces after it and the bytes not yet cut.
  std::vector<std::uint8_t> Trailer(const Piece& head, std::size_t used) {
    std::vector<std::uint8_t> trailer(head.input.begin() + static_cast<std::ptrdiff_t>(used),
                                      head.input.end());
    for (std::size_t i = 1; i < queue_.size() && trailer.size() < 4; ++i) {
      trailer.insert(trailer.end(), queue_[i]->input.begin(), queue_[i]->input.end());
    }
    cutter_.TakeRest(trailer, 4);
    return trailer;
  }

  // With the data's end at `end`: every byte written, the trailer compared, and the bytes read
  // after it counted.
  std::optional<std::size_t> Finish(const std::vector<std::uint8_t>& trailer, std::uint64_t end) {
    // The pieces no longer needed are freed beside the writer's last writes: after them, each
    // piece's pages were given back to the system one after the other (5 ms for 30 pieces).
    spare_.clear();
    while (restored_.TakeWritten(true)) {
    }
    restored_.Finish();
    if (trailer.size() < 4) return std::nullopt;
    const std::uint32_t expected = (std::uint32_t{trailer[0]} << 24) |
                                   (std::uint32_t{trailer[1]} << 16) |
                                   (std::uint32_t{trailer[2]} << 8) | trailer[3];
    if (expected != restored_.Adler()) return std::nullopt;
    return static_cast<std::size_t>(cutter_.TotalRead() - 2 - end - 4);
  }

  std::span<std::uint8_t> Scratch() {
    if (!scratch_) scratch_.emplace(kInputChunkSize);
    return scratch_->Bytes();
  }

  PieceCutter cutter_;
  const InflatePieceSizes sizes_;
  const unsigned threads_;
  // The pieces there are, decoding, decoded or being written: two for each worker, whose
  // input and output take at most kInflateBudgetPerCore.
  const std::size_t maxPieces_;
  std::size_t pieces_ = 0;
  InflateReport& report_;
  std::vector<std::unique_ptr<Piece>> spare_;
  // Before the pieces in flight: the writer stops, dropping what it holds, after the workers.
  Restored restored_;
  std::deque<std::unique_ptr<Piece>> queue_;  // in the data's order
  IsalInflater isal_;
  std::optional<DeflateChecker> checker_;
  std::optional<ScratchBuffer> scratch_;
  bool failed_ = false;
  std::uint64_t decodedAlone_ = 0;
  std::size_t taken_ = 0;     // proven pieces taken
  bool dispatching_ = false;  // once the first two pieces show a stream cut into pieces
  // Last: the workers stop before the pieces they decode are freed.
  std::optional<PieceWorkers> workers_;
};

}  // namespace

namespace {

// A destination written once, in order, seen as one that can start over: a restore begun
// again writes the same bytes again, up to where the first one stopped, and only what comes
// after those reaches the target.
class WrittenOnce final : public RestartableOutput {
 public:
  explicit WrittenOnce(OutputStream& target) : target_(target) {}
  void Write(std::span<const std::uint8_t> bytes) override {
    const std::uint64_t end = position_ + bytes.size();
    if (end > delivered_) {
      target_.Write(
          bytes.subspan(static_cast<std::size_t>(delivered_ - std::min(delivered_, position_))));
      delivered_ = end;
    }
    position_ = end;
  }
  void Restart() override { position_ = 0; }

 private:
  OutputStream& target_;
  std::uint64_t position_ = 0;   // of this attempt
  std::uint64_t delivered_ = 0;  // the most any attempt has written
};

std::size_t Inflate(RewindableInput& source, RestartableOutput& destination, unsigned threads,
                    const InflatePieceSizes& sizes, InflateReport* report, InflateEngine engine) {
  InflateReport ignored;
  InflateReport& told = report ? *report : ignored;
  told = InflateReport();
  if (threads >= 2 && IsalEngineBuilt()) {
    // The header read alone: the pieces start right after it.
    std::uint8_t header[2];
    std::size_t got = 0;
    while (got < 2) {
      const std::size_t n = source.Read({header + got, 2 - got});
      if (n == 0) break;
      got += n;
    }
    MemoryStream headerBytes(std::vector<std::uint8_t>(header, header + got));
    ChunkedInput headerInput(headerBytes, 2);
    bool windowed = false;
    try {
      windowed = got == 2 && CheckZlibHeader(headerInput) == 15;
    } catch (const ECodecError&) {
      // The one-thread restore names what is wrong with it.
    }
    if (windowed) {
      const std::optional<std::size_t> unused =
          PieceRestore(source, got, destination, threads, sizes, told).Run();
      if (unused) return *unused;
      destination.Restart();
    }
    source.Rewind();
    // No cut proved anything: a stream in one piece, restored in chunks where that pays.
    if (told.fromWorkers + told.withWindow + told.alone == 0 &&
        threads >= sizes.chunks.leastThreads &&
        (sizes.chunks.leastIdleCores == 0 || IdleProcessors() >= sizes.chunks.leastIdleCores)) {
      const std::optional<std::size_t> unused =
          ChunkedInflate(source, destination, threads, sizes.chunks);
      if (unused) {
        told.chunked = true;
        return *unused;
      }
      destination.Restart();
      source.Rewind();
    }
  }
  told.startedOver = true;
  return PipelinedInflateStream(source, destination, InflateWriting::kOnSecondThread,
                                kInputChunkSize, engine);
}

}  // namespace

std::size_t ParallelInflateStream(RewindableInput& source, RestartableOutput& destination,
                                  unsigned threads, const InflatePieceSizes& sizes,
                                  InflateReport* report) {
  return Inflate(source, destination, threads, sizes, report, InflateEngine::kIsalFirst);
}

std::size_t ParallelInflateOnce(RewindableInput& source, OutputStream& destination,
                                unsigned threads, const InflatePieceSizes& sizes,
                                InflateReport* report) {
  WrittenOnce once(destination);
  return Inflate(source, once, threads, sizes, report, InflateEngine::kZlib);
}

}  // namespace codec
