#include "codec/pipelines/ParallelDeflate.h"

#include <algorithm>
#include <deque>
#include <exception>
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
class PiecePipeline {
 public:
  // Makes at most `pieces` pieces, each for `inputSize` bytes of input.
  PiecePipeline(unsigned threads, std::size_t pieces, std::size_t inputSize,
                TZCompressionLevel level, DeflateEngine engine, OutputStream& destination)
      : level_(level),
        engine_(engine),
        destination_(destination),
        maxPieces_(pieces),
        inputSize_(inputSize),
        readyAhead_(threads) {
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

  // Hands back a piece taken and not queued.
  void Give(std::unique_ptr<Piece> piece) {
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(piece));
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

  // Waits until every queued piece is written; returns the Adler-32 of them all. Raises what
  // compressing or writing a piece raised.
  std::uint32_t Finish() {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] { return failure_ || (order_.empty() && !writing_); });
    if (failure_) std::rethrow_exception(failure_);
    return static_cast<std::uint32_t>(adler_);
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
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty() || ShouldMake(); });
      if (stopping_) return;
      if (queue_.empty()) {
        Make(lock);
        continue;
      }
      Piece* piece = queue_.front();
      queue_.pop_front();
      lock.unlock();
      try {
        coder.Compress(*piece);
      } catch (...) {
        // Handed to the caller's thread as it is; an allocation failure becomes "Out of
        // memory" where the codec's operations turn every one into that error.
        piece->failure = std::current_exception();
      }
      lock.lock();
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
  bool ShouldMake() const {
    return !makingFailed_ && made_ < maxPieces_ &&
           spare_.size() + making_ < std::min(readyAhead_, 2 + taken_);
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
  ThreadLock mutex_;
  ThreadCondition wake_;      // a piece queued, or the stop
  ThreadCondition written_;   // a piece written and free, the last one, or a failure
  std::deque<Piece*> queue_;  // to compress, oldest first
  std::deque<std::unique_ptr<Piece>> order_;  // queued and not yet written, oldest first
  std::vector<std::unique_ptr<Piece>> spare_;
  std::size_t made_ = 0;
  std::size_t making_ = 0;  // by workers, not yet free
  std::size_t taken_ = 0;   // by the reading thread
  bool makingFailed_ = false;
  bool writing_ = false;                  // a worker is writing: only one at a time, in order
  uLong adler_ = adler32(0, nullptr, 0);  // of what is written, only by the writer
  std::exception_ptr failure_;
  bool stopping_ = false;
  std::optional<PooledThreads> threads_;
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
