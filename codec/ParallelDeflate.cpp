#include "codec/ParallelDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "codec/Errors.h"

namespace codec {
namespace {

// deflate looks back at most 32 KiB, so that much of the previous piece is all a worker
// needs to find the matches a serial pass would find across the cut.
constexpr std::size_t kWindow = 32 * 1024;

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

// Raw deflate of one piece. A piece that is not the last ends with a sync flush: its data
// then stops on a byte boundary with no final block, so the next piece's data can follow it
// directly.
void CompressPiece(Piece& piece, int level) {
  z_stream stream{};
  const int init = deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (init == Z_MEM_ERROR) throw EOutOfMemory(kOutOfMemoryText);
  if (init != Z_OK) throw EZCompressionError(ZlibCodeText(init));
  struct End {
    z_stream& s;
    ~End() { deflateEnd(&s); }
  } end{stream};

  if (piece.dictionary > 0) {
    deflateSetDictionary(&stream, piece.input.data(), static_cast<uInt>(piece.dictionary));
  }
  const std::size_t size = piece.length;
  piece.adler = adler32(adler32(0, nullptr, 0), piece.input.data() + piece.dictionary,
                        static_cast<uInt>(size));
  piece.output.resize(deflateBound(&stream, size) + 16);
  stream.next_in = piece.input.data() + piece.dictionary;
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = piece.output.data();
  stream.avail_out = static_cast<uInt>(piece.output.size());
  const int flush = piece.last ? Z_FINISH : Z_SYNC_FLUSH;
  int code = deflate(&stream, flush);
  // deflateBound is an upper bound for the data alone; should flushing need more, grow.
  while (code == Z_OK && (stream.avail_out == 0 || (piece.last && code != Z_STREAM_END))) {
    const std::size_t used = piece.output.size() - stream.avail_out;
    piece.output.resize(piece.output.size() * 2);
    stream.next_out = piece.output.data() + used;
    stream.avail_out = static_cast<uInt>(piece.output.size() - used);
    code = deflate(&stream, flush);
  }
  if (code < 0 && code != Z_BUF_ERROR) throw EZCompressionError(ZlibCodeText(code));
  piece.output.resize(piece.output.size() - stream.avail_out);
  std::vector<std::uint8_t>().swap(piece.input);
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

  void Queue(Piece* piece) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(piece);
    }
    wake_.notify_one();
  }

  void WaitFor(Piece& piece) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return piece.done; });
    if (piece.failure) std::rethrow_exception(piece.failure);
  }

 private:
  void Work() {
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
        CompressPiece(*piece, level_);
      } catch (const std::bad_alloc&) {
        piece->failure = std::make_exception_ptr(EOutOfMemory(kOutOfMemoryText));
      } catch (...) {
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

void WriteBigEndian(TOutputStream& destination, std::uint32_t value, int bytes) {
  std::uint8_t out[4];
  for (int i = 0; i < bytes; ++i) {
    out[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
  }
  destination.Write({out, static_cast<std::size_t>(bytes)});
}

// The next piece: `dictionary`, then up to `pieceSize` bytes of the source. Its length is 0
// at the end of the source.
std::unique_ptr<Piece> ReadPiece(TInputStream& source, std::span<const std::uint8_t> dictionary,
                                 std::size_t pieceSize) {
  auto piece = std::make_unique<Piece>();
  piece->dictionary = dictionary.size();
  piece->input.resize(dictionary.size() + pieceSize);
  std::copy(dictionary.begin(), dictionary.end(), piece->input.begin());
  std::size_t got = 0;
  // Pipes hand over what they have; a piece is cut by size, not by the source's whims.
  while (got < pieceSize) {
    const std::size_t n =
        source.Read({piece->input.data() + piece->dictionary + got, pieceSize - got});
    if (n == 0) break;
    got += n;
  }
  piece->input.resize(piece->dictionary + got);
  piece->length = got;
  return piece;
}

}  // namespace

void ParallelDeflateStream(TInputStream& source, TOutputStream& destination,
                           TZCompressionLevel level, unsigned threads, std::size_t pieceSize) {
  const int zlibLevel = ZlibLevel(level);
  WriteBigEndian(destination, ZlibHeader(zlibLevel), 2);

  // Pieces in flight, oldest first. Two per worker keeps every core busy while the oldest is
  // written, and bounds memory to that many pieces.
  std::deque<std::unique_ptr<Piece>> inFlight;
  const std::size_t maxInFlight = 2 * static_cast<std::size_t>(threads);
  // Declared after inFlight so that the workers stop before the pieces they use are freed.
  PieceWorkers workers(threads, zlibLevel);
  uLong adler = adler32(0, nullptr, 0);

  // Reading one piece ahead tells whether the current one is the last.
  std::unique_ptr<Piece> current = ReadPiece(source, {}, pieceSize);
  for (;;) {
    while (current && inFlight.size() < maxInFlight) {
      std::unique_ptr<Piece> following;
      if (current->length > 0) {
        const std::size_t keep = std::min(kWindow, current->input.size());
        following = ReadPiece(
            source,
            {current->input.end() - static_cast<std::ptrdiff_t>(keep), current->input.end()},
            pieceSize);
        if (following->length == 0) following.reset();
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
    inFlight.pop_front();
  }
  WriteBigEndian(destination, static_cast<std::uint32_t>(adler), 4);
}

}  // namespace codec
