#include "codec/ParallelDeflate.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "codec/Errors.h"
#include "codec/ZlibCoder.h"

namespace codec {
namespace {

// One piece of the source on its way through a worker. Pieces are recycled, buffers and all:
// fresh megabytes for every piece would cost more in page faults than the copy they hold.
struct Piece {
  std::vector<std::uint8_t> input;  // dictionary bytes, then the piece itself
  std::size_t dictionary = 0;
  std::size_t length = 0;  // bytes of the piece itself
  bool last = false;
  std::vector<std::uint8_t> output;
  uLong adler = 0;
  bool done = false;
  std::exception_ptr failure;
};

// The two header bytes zlib itself writes at `level` with a 32 KiB window and no dictionary.
std::uint16_t ZlibHeader(int level) {
  if (level == Z_DEFAULT_COMPRESSION) level = 6;
  const unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (0x78u << 8) | (levelFlags << 6);
  header += 31 - header % 31;
  return static_cast<std::uint16_t>(header);
}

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
  piece.adler = adler32(adler32(0, nullptr, 0), data, static_cast<uInt>(piece.length));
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

// A fixed set of workers that compress pieces in the order they are queued.
class PieceWorkers {
 public:
  PieceWorkers(unsigned threads, int level) : level_(level) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~PieceWorkers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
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
  void Work() {
    // Set up inside the try below, so that a coder zlib cannot set up fails that piece, and
    // the caller hears of it, like any other failure.
    std::optional<DeflateCoder> coder;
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
        if (!coder) coder.emplace(level_, -MAX_WBITS);
        CompressPiece(*coder, *piece);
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

  const int level_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<Piece*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

void WriteBigEndian(OutputStream& destination, std::uint32_t value, int bytes) {
  std::uint8_t out[4];
  for (int i = 0; i < bytes; ++i) {
    out[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
  }
  destination.Write({out, static_cast<std::size_t>(bytes)});
}

// Fills `piece` with `dictionary`, then up to `pieceSize` bytes of the source. Its length is
// 0 at the end of the source.
void ReadPiece(InputStream& source, std::span<const std::uint8_t> dictionary, std::size_t pieceSize,
               Piece& piece) {
  piece.dictionary = dictionary.size();
  piece.input.resize(dictionary.size() + pieceSize);
  std::copy(dictionary.begin(), dictionary.end(), piece.input.begin());
  std::size_t got = 0;
  // A source may hand over less than asked; pieces are cut by size all the same.
  while (got < pieceSize) {
    const std::size_t n =
        source.Read({piece.input.data() + piece.dictionary + got, pieceSize - got});
    if (n == 0) break;
    got += n;
  }
  piece.input.resize(piece.dictionary + got);
  piece.length = got;
}

}  // namespace

void ParallelDeflateStream(InputStream& source, OutputStream& destination, TZCompressionLevel level,
                           unsigned threads, std::size_t pieceSize) {
  const int zlibLevel = ZlibLevel(level);
  WriteBigEndian(destination, ZlibHeader(zlibLevel), 2);

  // Pieces in flight, oldest first. Two per worker keeps every core busy while the oldest is
  // written, and bounds memory to that many pieces.
  std::deque<std::unique_ptr<Piece>> inFlight;
  std::vector<std::unique_ptr<Piece>> spare;
  const std::size_t maxInFlight = 2 * static_cast<std::size_t>(threads);
  // Declared after the pieces so that the workers stop before the pieces they use are freed.
  PieceWorkers workers(threads, zlibLevel);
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
        const std::size_t keep = std::min(kDeflateWindowSize, current->input.size());
        ReadPiece(source,
                  {current->input.end() - static_cast<std::ptrdiff_t>(keep), current->input.end()},
                  pieceSize, *following);
        if (following->length == 0) spare.push_back(std::move(following));
      }
      current->last = following == nullptr;
      workers.Queue(current.get());
      inFlight.push_back(std::move(current));
      current = std::move(following);
    }
    if (inFlight.empty()) break;
    Piece& oldest = *inFlight.front();
    workers.WaitFor(oldest);
    destination.Write(oldest.output);
    adler = adler32_combine(adler, oldest.adler, static_cast<z_off_t>(oldest.length));
    spare.push_back(std::move(inFlight.front()));
    inFlight.pop_front();
  }
  WriteBigEndian(destination, static_cast<std::uint32_t>(adler), 4);
}

}  // namespace codec
