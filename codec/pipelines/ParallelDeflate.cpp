#include "codec/pipelines/ParallelDeflate.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "codec/Errors.h"
#include "codec/engines/LibdeflatePiece.h"
#include "codec/engines/ZlibCoder.h"
#include "codec/format/Adler32.h"
#include "codec/format/ZlibFrame.h"
#include "codec/pipelines/PooledThread.h"
#include "codec/pipelines/UninitializedBuffer.h"
#include "codec/platform/ThreadSync.h"

namespace codec {
namespace {

using Buffer = UninitializedBuffer;

// One piece of the source on its way through a worker. Pieces are recycled, buffers and all:
// fresh megabytes for every piece would cost more in page faults than the copy they hold.
struct Piece {
  Buffer input;  // dictionary bytes, then the piece itself
  std::size_t dictionary = 0;
  std::size_t length = 0;  // bytes of the piece itself
  std::size_t index = 0;   // which piece of the source, where the workers read it
  bool last = false;
  Buffer output;
  std::uint32_t adler = 0;
  bool done = false;
  std::exception_ptr failure;
};

// Compresses `piece` with `coder`, a raw deflate coder that one worker keeps for the whole run
// and resets for every piece. A piece that is not the last ends with a sync flush: its data
// then stops on a byte boundary with no final block, so the next piece's data can follow it
// directly.
void CompressPiece(DeflateCoder& coder, Piece& piece) {
  z_stream& stream = coder.Stream();
  deflateReset(&stream);
  if (piece.dictionary > 0) {
    deflateSetDictionary(&stream, piece.input.data(), static_cast<uInt>(piece.dictionary));
  }
  std::uint8_t* const data = piece.input.data() + piece.dictionary;
  // deflateBound is for data ended by Z_FINISH; a sync flush instead appends an empty stored
  // block (at most 5 bytes: 3 header bits, padding to the byte, 4 length bytes). 16 covers it
  // with room to spare, so the loop below that grows the buffer is a safety net only.
  piece.output.resize(deflateBound(&stream, piece.length) + 16);
  stream.next_in = data;
  stream.avail_in = static_cast<uInt>(piece.length);
  stream.next_out = piece.output.data();
  stream.avail_out = static_cast<uInt>(piece.output.size());
  const int flush = piece.last ? Z_FINISH : Z_SYNC_FLUSH;
  int code = deflate(&stream, flush);
  while (code == Z_OK && (stream.avail_out == 0 || piece.last)) {
    const std::size_t used = piece.output.size() - stream.avail_out;
    piece.output.resize(piece.output.size() * 2);
    stream.next_out = piece.output.data() + used;
    stream.avail_out = static_cast<uInt>(piece.output.size() - used);
    code = deflate(&stream, flush);
  }
  if (code < 0 && code != Z_BUF_ERROR) RaiseCompressionError(code);
  piece.output.resize(piece.output.size() - stream.avail_out);
}

// What a worker compresses its pieces with, set up for its first piece and kept.
class PieceCoder {
 public:
  PieceCoder(TZCompressionLevel level, DeflateEngine engine) : level_(level), engine_(engine) {}

  void Compress(Piece& piece) {
    const std::span<const std::uint8_t> data(piece.input.data() + piece.dictionary, piece.length);
    piece.adler = Adler32(1, data);
    if (engine_ == DeflateEngine::kLibdeflate) {
      if (!libdeflate_) libdeflate_.emplace(level_);
      piece.output.resize(libdeflate_->Bound(piece.length));
      piece.output.resize(libdeflate_->Compress(data, piece.last, piece.output));
      return;
    }
    if (!zlib_) zlib_.emplace(ZlibLevel(level_), -MAX_WBITS);
    CompressPiece(*zlib_, piece);
  }

 private:
  const TZCompressionLevel level_;
  const DeflateEngine engine_;
  std::optional<DeflateCoder> zlib_;
  std::optional<LibdeflatePieceCoder> libdeflate_;
};

// The pieces on their way from the reading thread through the workers to the destination.
// The thread that reads queues the pieces in the source's order; a worker takes the oldest
// queued one and compresses it; and whichever worker finds the oldest unwritten piece done
// writes it, and every done one after it, then hands each back for the next read. So the
// reading thread does little but read: it never waits for one slow piece while workers run
// out of work, and writing, joining and the checksum run beside it on the workers. A worker
// with nothing to compress makes a new piece instead (while fewer than `pieces` exist), its
// memory touched, so that the reading thread's first pieces cost it no page faults: a fresh
// page costs more than reading into it (see the piece size in FileCodec.cpp), and until the
// pieces are made, the reading thread alone would fault in every one while the workers wait.
//
// Or, given a source read at any offset (PieceSource), the workers read too: a worker with
// nothing queued takes the next piece of the source and reads it itself, so that reading, the
// one part that ran on one thread for every piece, runs on all of them, and the first round of
// pieces starts at once rather than one by one behind a single reader. The pieces are then
// numbered as they are taken, under the lock, so that the writer still finds them in order.
//
// Once no more pieces will be read, the pieces written are freed by idle workers rather than
// kept, side by side and while the last pieces are still compressing: freeing some 50 MiB at
// the end on one thread took 5 ms of a 75 ms compress on 15 cores.
class PiecePipeline {
 public:
  // Where the workers read from, with the pieces' cuts: piece i is the `pieceSize` bytes from
  // i * pieceSize on (the last one shorter), after the `window` bytes before it.
  struct PieceSource {
    const PositionalInput& input;
    std::int64_t size;
    std::size_t pieceSize;
    std::size_t window;
  };

  // Makes at most `pieces` pieces, each for `inputSize` bytes of input; the workers read the
  // pieces from `source` where there is one, else the calling thread queues them.
  PiecePipeline(unsigned threads, std::size_t pieces, std::size_t inputSize,
                TZCompressionLevel level, DeflateEngine engine, OutputStream& destination,
                std::optional<PieceSource> source = std::nullopt)
      : level_(level),
        engine_(engine),
        destination_(destination),
        maxPieces_(pieces),
        inputSize_(inputSize),
        readyAhead_(threads),
        source_(source),
        sourcePieces_(source ? static_cast<std::size_t>((source->size + source->pieceSize - 1) /
                                                        source->pieceSize)
                             : 0),
        ending_(source.has_value()) {
    threads_.emplace(
        threads, [this] { Work(); }, [this] { Stop(); });
  }
  // Stops the workers, once the pieces in their hands are done, before the pieces go.
  ~PiecePipeline() { threads_.reset(); }
  PiecePipeline(const PiecePipeline&) = delete;
  PiecePipeline& operator=(const PiecePipeline&) = delete;

  // A piece to read into: a written or a newly made one; waits for one when `pieces` exist
  // and none is free. Raises what compressing or writing a piece raised, std::bad_alloc when
  // memory runs out.
  std::unique_ptr<Piece> Take() {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] {
      return failure_ || !spare_.empty() || (made_ < maxPieces_ && making_ == 0);
    });
    if (failure_) std::rethrow_exception(failure_);
    ++taken_;
    if (spare_.empty()) {
      ++made_;
      return std::make_unique<Piece>();
    }
    auto piece = std::move(spare_.back());
    spare_.pop_back();
    lock.unlock();
    // A worker with nothing to do may make the next one.
    wake_.notify_one();
    return piece;
  }

  // Hands back a piece taken and not queued: the source has ended, and no more are taken.
  void Give(std::unique_ptr<Piece> piece) {
    {
      std::lock_guard lock(mutex_);
      spare_.push_back(std::move(piece));
      ending_ = true;
    }
    wake_.notify_all();
  }

  // Queues `piece`, the next of the source, to be compressed and written.
  void Queue(std::unique_ptr<Piece> piece) {
    {
      std::lock_guard lock(mutex_);
      piece->done = false;
      piece->failure = nullptr;
      queue_.push_back(piece.get());
      order_.push_back(std::move(piece));
    }
    wake_.notify_one();
  }

  // Waits until every queued piece (with a PieceSource: every piece of the source) is written
  // and freed; returns the Adler-32 of them all. Calls `read` on this thread, with the bytes
  // of the source read so far, once for every piece read (with a PieceSource; none skipped,
  // however fast they come, so that an observer sees the middle of a small source too), and
  // lets what it raises through. Raises what reading, compressing or writing a piece raised.
  std::uint32_t Finish(const std::function<void(std::int64_t)>& read = nullptr) {
    std::unique_lock lock(mutex_);
    const auto finished = [this] {
      return failure_ || (order_.empty() && !writing_ && (!source_ || taken_ == sourcePieces_) &&
                          spare_.empty() && freeing_ == 0);
    };
    for (;;) {
      written_.wait(lock, [&] { return finished() || (read && !readSoFar_.empty()); });
      if (failure_) std::rethrow_exception(failure_);
      if (read && !readSoFar_.empty()) {
        const std::int64_t told = readSoFar_.front();
        readSoFar_.pop_front();
        lock.unlock();
        read(told);
        lock.lock();
        continue;
      }
      return static_cast<std::uint32_t>(adler_);
    }
  }

 private:
  // Returns once every worker has returned.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
  }

  void Work() {
    // Sets its library up inside the try below, so that a coder that cannot be set up fails
    // that piece, and the caller hears of it, like any other failure.
    PieceCoder coder(level_, engine_);
    std::unique_lock lock(mutex_);
    // Whether this worker stays, once nothing is left to read, to free the pieces still being
    // written as they come, beside the writer; the others leave.
    bool keeper = false;
    for (;;) {
      wake_.wait(lock, [&] {
        return stopping_ || !queue_.empty() || ShouldRead() || ShouldFree() || ShouldMake() ||
               (NothingLeft() && (!keeper || order_.empty()));
      });
      if (stopping_) return;
      if (NothingLeft() && !ShouldFree()) {
        // Nothing to do now, and nothing to come but written pieces to free.
        if (keeper) {
          if (order_.empty()) return;
          continue;
        }
        if (keeperChosen_ || order_.empty()) return;
        keeperChosen_ = keeper = true;
        continue;
      }
      Piece* piece = nullptr;
      bool toRead = false;
      if (!queue_.empty()) {
        piece = queue_.front();
        queue_.pop_front();
      } else if (ShouldRead()) {
        piece = TakeToRead();
        toRead = true;
      } else if (ShouldFree()) {
        Free(lock);
        continue;
      } else {
        Make(lock);
        continue;
      }
      lock.unlock();
      try {
        if (toRead) ReadPieceAt(*piece);
        coder.Compress(*piece);
      } catch (...) {
        // Handed to the caller's thread as it is; an allocation failure becomes "Out of
        // memory" where the codec's operations turn every one into that error.
        piece->failure = std::current_exception();
      }
      lock.lock();
      if (source_ && taken_ == sourcePieces_) {
        // No piece is read into it again: its input goes now, beside the others' work, rather
        // than after the last piece.
        lock.unlock();
        Buffer().swap(piece->input);
        lock.lock();
      }
      piece->done = true;
      // Marked done and the writer looked for under one lock: a writer that is finishing
      // either sees this piece done or has already gone, and then this worker writes.
      if (!writing_) WriteDone(lock);
    }
  }

  // Whether an idle worker should make a piece: room for one more, and fewer made and free
  // than there are workers to feed, nor than the reading thread has taken and two more. Each
  // piece it takes lets two more be made, which soon keeps up with it; and a source of two or
  // three pieces (a file just over the size that goes to every core, in a batch of many) gets
  // little more memory touched than it uses.
  // Workers that read their own pieces fault in their memory themselves, side by side.
  bool ShouldMake() const {
    return !source_ && !ending_ && !makingFailed_ && made_ < maxPieces_ &&
           spare_.size() + making_ < std::min(readyAhead_, 2 + taken_);
  }

  // Whether an idle worker should read the next piece of the source: there is one, and a
  // piece to read it into (a free one, or room to make one), and nothing has failed.
  bool ShouldRead() const {
    return !failure_ && taken_ < sourcePieces_ && (!spare_.empty() || made_ < maxPieces_);
  }

  // Whether an idle worker may return before the stop, its coder freed beside the last
  // pieces' compressing rather than after them: every piece of the source is taken, and none
  // is free. One worker stays while pieces are still to be written, to free each as the
  // writer is done with it: the last written pieces come in a burst once the slowest one is
  // done (13 of them on 15 cores), and the writer freeing them all after the last write took
  // 3 ms.
  bool NothingLeft() const { return source_ && taken_ == sourcePieces_ && spare_.empty(); }

  // Whether an idle worker should free a written piece: no more are to be read.
  bool ShouldFree() const {
    return ending_ && (!source_ || taken_ == sourcePieces_) && !spare_.empty();
  }

  // The next piece of the source to read, numbered and queued in order for the writer, with
  // the lock held: a free piece, or a new one, for ReadPieceAt().
  Piece* TakeToRead() {
    std::unique_ptr<Piece> piece;
    if (spare_.empty()) {
      ++made_;
      piece = std::make_unique<Piece>();
    } else {
      piece = std::move(spare_.back());
      spare_.pop_back();
    }
    piece->index = taken_++;
    // The idle workers may now be done.
    if (taken_ == sourcePieces_) wake_.notify_all();
    piece->done = false;
    piece->failure = nullptr;
    order_.push_back(std::move(piece));
    return order_.back().get();
  }

  // Reads piece `piece.index` of the source, after the window before it, on a worker's
  // thread; counts its bytes as read. A fresh buffer is written a page at a time before the
  // read: the read then fills pages already there (under Wine, whose reads probe the buffer
  // page by page, a page not yet there costs a flush of every core's address translations).
  void ReadPieceAt(Piece& piece) {
    const std::int64_t start = static_cast<std::int64_t>(piece.index * source_->pieceSize);
    piece.dictionary =
        static_cast<std::size_t>(std::min<std::int64_t>(start, std::int64_t(source_->window)));
    piece.length = static_cast<std::size_t>(
        std::min<std::int64_t>(source_->size - start, std::int64_t(source_->pieceSize)));
    piece.last = piece.index + 1 == sourcePieces_;
    // Room for the largest piece at once, so that a piece that grows on reuse (the first one
    // has no window) is not moved.
    piece.input.reserve(inputSize_);
    const std::size_t fresh = piece.input.size();
    piece.input.resize(piece.dictionary + piece.length);
    constexpr std::size_t kPageSize = 4096;
    for (std::size_t at = fresh; at < piece.input.size(); at += kPageSize) piece.input[at] = 0;
    const std::size_t got =
        source_->input.ReadAt(start - static_cast<std::int64_t>(piece.dictionary), piece.input);
    // The size was known when the pieces were cut: fewer bytes means the source broke its word.
    if (got != piece.input.size()) throw EReadError();
    {
      std::lock_guard lock(mutex_);
      readBytes_ += static_cast<std::int64_t>(piece.length);
      readSoFar_.push_back(readBytes_);
    }
    written_.notify_all();
  }

  // Frees a written piece, with `lock` held on entry and on return (released meanwhile).
  void Free(std::unique_lock<ThreadLock>& lock) {
    std::unique_ptr<Piece> piece = std::move(spare_.back());
    spare_.pop_back();
    ++freeing_;
    lock.unlock();
    piece.reset();
    lock.lock();
    --freeing_;
    written_.notify_all();
    if (NothingLeft()) wake_.notify_all();
  }

  // Makes a free piece with its input's memory touched, with `lock` held on entry and on
  // return (released meanwhile). When memory runs out, leaves it to Take() to make the
  // pieces and to raise.
  void Make(std::unique_lock<ThreadLock>& lock) {
    ++made_;
    ++making_;
    lock.unlock();
    std::unique_ptr<Piece> piece;
    try {
      piece = std::make_unique<Piece>();
      piece->input.resize(inputSize_);
      std::fill(piece->input.begin(), piece->input.end(), std::uint8_t{0});
    } catch (const std::bad_alloc&) {
      piece.reset();
    }
    lock.lock();
    --making_;
    if (piece) {
      spare_.push_back(std::move(piece));
    } else {
      --made_;
      makingFailed_ = true;
    }
    written_.notify_all();
  }

  // Writes the oldest pieces while they are done, with `lock` held on entry and on return
  // (released while writing); none once the workers are stopping (the command failed or was
  // cancelled, and its output is thrown away).
  void WriteDone(std::unique_lock<ThreadLock>& lock) {
    writing_ = true;
    while (!failure_ && !stopping_ && !order_.empty() && order_.front()->done) {
      std::unique_ptr<Piece> piece = std::move(order_.front());
      order_.pop_front();
      if (piece->failure) {
        failure_ = piece->failure;
      } else {
        lock.unlock();
        std::exception_ptr failure;
        try {
          destination_.Write(piece->output);
        } catch (...) {
          failure = std::current_exception();
        }
        adler_ = adler32_combine(adler_, piece->adler, static_cast<z_off_t>(piece->length));
        lock.lock();
        if (failure) failure_ = failure;
      }
      spare_.push_back(std::move(piece));
      written_.notify_all();
      // A worker may now read into it, or free it.
      wake_.notify_one();
    }
    writing_ = false;
    written_.notify_all();
  }

  const TZCompressionLevel level_;
  const DeflateEngine engine_;
  OutputStream& destination_;
  const std::size_t maxPieces_;
  const std::size_t inputSize_;
  const std::size_t readyAhead_;
  const std::optional<PieceSource> source_;
  const std::size_t sourcePieces_;  // with a PieceSource, else 0
  ThreadLock mutex_;
  ThreadCondition wake_;      // a piece queued, or the stop
  ThreadCondition written_;   // a piece written and free, the last one, or a failure
  std::deque<Piece*> queue_;  // to compress, oldest first
  std::deque<std::unique_ptr<Piece>> order_;  // queued and not yet written, oldest first
  std::vector<std::unique_ptr<Piece>> spare_;
  std::size_t made_ = 0;
  std::size_t making_ = 0;  // by workers, not yet free
  std::size_t taken_ = 0;   // by the reading thread, or by the workers to read
  std::size_t freeing_ = 0;
  bool ending_;                         // no more pieces are read: written ones are freed, not kept
  std::int64_t readBytes_ = 0;          // of the source, with a PieceSource
  std::deque<std::int64_t> readSoFar_;  // readBytes_ after each piece, not yet told
  bool keeperChosen_ = false;           // a worker stays to free the last pieces (Work())
  bool makingFailed_ = false;
  bool writing_ = false;                  // a worker is writing: only one at a time, in order
  uLong adler_ = adler32(0, nullptr, 0);  // of what is written, only by the writer
  std::exception_ptr failure_;
  bool stopping_ = false;
  std::optional<PooledThreads> threads_;
};

// A source read at any offset, read in order from its first byte.
class PositionalStream final : public InputStream {
 public:
  explicit PositionalStream(const PositionalInput& source) : source_(source) {}
  std::size_t Read(std::span<std::uint8_t> into) override {
    const std::size_t got = source_.ReadAt(at_, into);
    at_ += static_cast<std::int64_t>(got);
    return got;
  }

 private:
  const PositionalInput& source_;
  std::int64_t at_ = 0;
};

// Fills `piece` with `dictionary`, then up to `pieceSize` bytes of the source. Its length is
// 0 at the end of the source.
void ReadPiece(InputStream& source, std::span<const std::uint8_t> dictionary, std::size_t pieceSize,
               Piece& piece) {
  piece.dictionary = dictionary.size();
  // Grown as the bytes come, so that a small source costs a small buffer.
  piece.input.resize(dictionary.size() + std::min(pieceSize, kInputChunkSize));
  std::copy(dictionary.begin(), dictionary.end(), piece.input.begin());
  std::size_t got = 0;
  // A source may hand over less than asked; pieces are cut by size all the same.
  while (got < pieceSize) {
    if (piece.dictionary + got == piece.input.size()) {
      piece.input.resize(piece.dictionary + std::min(pieceSize, 2 * got));
    }
    const std::size_t n = source.Read(
        {piece.input.data() + piece.dictionary + got, piece.input.size() - piece.dictionary - got});
    if (n == 0) break;
    got += n;
  }
  piece.input.resize(piece.dictionary + got);
  piece.length = got;
}

}  // namespace

void ParallelDeflateAt(const PositionalInput& source, OutputStream& destination,
                       TZCompressionLevel level, unsigned threads, std::size_t pieceSize,
                       DeflateEngine engine, const std::function<void(std::int64_t)>& read) {
  if (engine == DeflateEngine::kLibdeflate && !LibdeflateEngineBuilt()) {
    throw std::logic_error("this build has no libdeflate");
  }
  const std::int64_t size = source.Size();
  if (threads < 2 || size <= static_cast<std::int64_t>(pieceSize)) {
    // One piece, or one worker: nothing to read side by side.
    PositionalStream stream(source);
    ParallelDeflateStream(stream, destination, level, threads, pieceSize, engine);
    if (read) read(size);
    return;
  }
  destination.Write(ZlibHeaderBytes(ZlibLevel(level)));
  // The window before each piece (ParallelDeflateStream's windowOf): the 32 KiB before it for
  // zlib, nothing for libdeflate.
  const std::size_t window = engine == DeflateEngine::kZlib ? kDeflateWindowSize : 0;
  // As many pieces as ParallelDeflateStream's workers and reading thread hold together.
  PiecePipeline pipeline(threads, threads + (std::size_t{threads} + 1) / 2 + 2, window + pieceSize,
                         level, engine, destination,
                         PiecePipeline::PieceSource{source, size, pieceSize, window});
  destination.Write(AdlerTrailerBytes(pipeline.Finish(read)));
}

void ParallelDeflateStream(InputStream& source, OutputStream& destination, TZCompressionLevel level,
                           unsigned threads, std::size_t pieceSize, DeflateEngine engine) {
  if (engine == DeflateEngine::kLibdeflate && !LibdeflateEngineBuilt()) {
    throw std::logic_error("this build has no libdeflate");
  }
  destination.Write(ZlibHeaderBytes(ZlibLevel(level)));
  // The bytes that prime the piece after `piece`: its last 32 KiB for zlib, none for
  // libdeflate, whose pieces refer to nothing before them.
  const auto windowOf = [engine](const Piece& piece) {
    const std::size_t keep =
        std::min(engine == DeflateEngine::kZlib ? kDeflateWindowSize : 0, piece.input.size());
    return std::span<const std::uint8_t>(piece.input.end() - static_cast<std::ptrdiff_t>(keep),
                                         piece.input.end());
  };

  // Reading one piece ahead tells whether the current one is the last.
  auto current = std::make_unique<Piece>();
  ReadPiece(source, {}, pieceSize, *current);
  std::unique_ptr<Piece> following;
  if (current->length > 0) {
    following = std::make_unique<Piece>();
    ReadPiece(source, windowOf(*current), pieceSize, *following);
  }
  if (!following || following->length == 0) {
    // The whole source is one piece: no worker would run beside this thread.
    current->last = true;
    PieceCoder(level, engine).Compress(*current);
    destination.Write(current->output);
    destination.Write(AdlerTrailerBytes(current->adler));
    return;
  }

  // Each worker has one piece in hand, and half of them one more in memory, read and waiting
  // for a worker, or done and waiting for an older one to be written, so that a piece that
  // takes longer than the others keeps none of them waiting; this thread has two (the one
  // being read, and the one before it, until the read tells whether that was the last). On
  // 15 cores, twice as many pieces as workers were no faster than half as many more and
  // touched a fifth more memory, and every fresh page costs (see the piece size in
  // FileCodec.cpp).
  PiecePipeline pipeline(threads, threads + (std::size_t{threads} + 1) / 2,
                         windowOf(*current).size() + pieceSize, level, engine, destination);
  for (;;) {
    // Not the last: `following` has bytes.
    pipeline.Queue(std::move(current));
    auto next = pipeline.Take();
    ReadPiece(source, windowOf(*following), pieceSize, *next);
    if (next->length == 0) {
      pipeline.Give(std::move(next));
      break;
    }
    current = std::move(following);
    following = std::move(next);
  }
  following->last = true;
  pipeline.Queue(std::move(following));
  destination.Write(AdlerTrailerBytes(pipeline.Finish()));
}

}  // namespace codec
