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
#include "codec/platform/ThreadSync.h"

namespace codec {
namespace {

// A byte buffer that grows without writing zeros first: a read or a coder writes every byte
// before it is used, and zeroing each piece's megabytes would be work thrown away.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
};
using Buffer = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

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

// Keeps the pieces in flight below this, whatever the number of workers: a piece holds its
// input and about as much output.
constexpr std::size_t kPieceMemory = 40 << 20;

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

// A fixed set of workers that compress pieces in the order they are queued, on threads kept
// from one command to the next.
class PieceWorkers {
 public:
  PieceWorkers(unsigned threads, TZCompressionLevel level, DeflateEngine engine)
      : level_(level), engine_(engine) {
    threads_.emplace(
        threads, [this] { Work(); }, [this] { Stop(); });
  }
  ~PieceWorkers() { threads_.reset(); }
  PieceWorkers(const PieceWorkers&) = delete;
  PieceWorkers& operator=(const PieceWorkers&) = delete;

  void Queue(Piece* piece) {
    {
      std::lock_guard lock(mutex_);
      piece->done = false;
      piece->failure = nullptr;
      queue_.push_back(piece);
    }
    wake_.notify_one();
  }

  // Waits until `piece` is compressed; raises what compressing it raised.
  void WaitFor(Piece& piece) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return piece.done; });
    if (piece.failure) std::rethrow_exception(piece.failure);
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
    for (;;) {
      Piece* piece = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        piece = queue_.front();
        queue_.pop_front();
      }
      try {
        coder.Compress(*piece);
      } catch (...) {
        // Handed to the caller's thread as it is; an allocation failure becomes "Out of
        // memory" where the codec's operations turn every one into that error.
        piece->failure = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        piece->done = true;
      }
      finished_.notify_all();
    }
  }

  const TZCompressionLevel level_;
  const DeflateEngine engine_;
  ThreadLock mutex_;
  ThreadCondition wake_;
  ThreadCondition finished_;
  std::deque<Piece*> queue_;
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

  // Pieces in flight, oldest first: one per worker and half as many more, queued, which
  // workers that finish before the oldest take while the oldest is awaited and written; fewer
  // when that many would pass the memory they may take (one more piece is read ahead of
  // them). On two cores, more pieces kept no core busier, and every piece is fresh memory to
  // touch (see the piece size in FileCodec.cpp).
  std::deque<std::unique_ptr<Piece>> inFlight;
  std::vector<std::unique_ptr<Piece>> spare;
  const std::size_t wanted = threads + (std::size_t{threads} + 1) / 2;
  const std::size_t maxInFlight =
      std::clamp<std::size_t>(kPieceMemory / (2 * pieceSize), 3, wanted + 1) - 1;
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, maxInFlight));
  // Libdeflate's pieces refer to nothing before them: no window to carry over.
  const std::size_t window = engine == DeflateEngine::kZlib ? kDeflateWindowSize : 0;
  // Declared after the pieces so that the workers stop before the pieces they use are freed.
  // Started with the second piece: a source that fits in one is compressed on this thread.
  std::optional<PieceWorkers> workers;
  uLong adler = adler32(0, nullptr, 0);

  const auto takeSpare = [&spare] {
    if (spare.empty()) return std::make_unique<Piece>();
    auto piece = std::move(spare.back());
    spare.pop_back();
    return piece;
  };

  // Reading one piece ahead tells whether the current one is the last.
  std::unique_ptr<Piece> current = takeSpare();
  ReadPiece(source, {}, pieceSize, *current);
  for (;;) {
    while (current && inFlight.size() < maxInFlight) {
      std::unique_ptr<Piece> following;
      if (current->length > 0) {
        following = takeSpare();
        const std::size_t keep = std::min(window, current->input.size());
        ReadPiece(source,
                  {current->input.end() - static_cast<std::ptrdiff_t>(keep), current->input.end()},
                  pieceSize, *following);
        if (following->length == 0) spare.push_back(std::move(following));
      }
      current->last = following == nullptr;
      if (current->last && !workers) {
        // The whole source is one piece: no worker would run beside this thread.
        PieceCoder(level, engine).Compress(*current);
        destination.Write(current->output);
        destination.Write(AdlerTrailerBytes(current->adler));
        return;
      }
      if (!workers) workers.emplace(threads, level, engine);
      workers->Queue(current.get());
      inFlight.push_back(std::move(current));
      current = std::move(following);
    }
    if (inFlight.empty()) break;
    Piece& oldest = *inFlight.front();
    workers->WaitFor(oldest);
    destination.Write(oldest.output);
    adler = adler32_combine(adler, oldest.adler, static_cast<z_off_t>(oldest.length));
    spare.push_back(std::move(inFlight.front()));
    inFlight.pop_front();
  }
  destination.Write(AdlerTrailerBytes(static_cast<std::uint32_t>(adler)));
}

}  // namespace codec
