// Restoring a stream written in one piece on every core, with zlib's verdict.
//
// A deflate stream without flush points can still be started in its middle at a block's first
// bit, but nothing says where those are, and its distances reach up to 32 KiB back into
// bytes that such a start has not produced. So the data is taken in rounds of chunks:
//
//   1. Every chunk but the round's first, whose start is known, guesses a start in its bytes
//      (FindBlockStart), side by side.
//   2. Each chunk is decoded from its start, side by side, with the 32 KiB before it unknown:
//      a byte taken from there is a mark naming its place in that window (MarkedInflate.h).
//      A decode ends where a block ends exactly at a start guessed after it (the next
//      chunk's, or a later one's where the decode ran past), at the round's end, or once its
//      output is as large as a chunk may take.
//   3. This thread follows the chain: the round's first chunk stands; each chunk after it
//      stands only when the standing decode before it ended exactly at its start, which is
//      then proven a block's start; chunks that no standing decode ended at were false starts
//      and are dropped. Each standing chunk takes the window left by the one before it, and
//      its own last 32 KiB are resolved at once for the next.
//   4. The standing chunks' marks are replaced and their Adler-32s taken side by side, then
//      they are written in order, the Adler-32s combined (adler32_combine).
//
// The decoder checks what zlib checks; a chunk that a standing decode leads to but that the
// decoder refuses, a distance reaching before the stream's start, a cut stream, a trailer
// that differs, or a block larger than a chunk's output all end the restore with no verdict,
// and the caller restores the stream again from its start, one thread, as zlib would.
#include "codec/pipelines/ChunkedInflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "codec/format/Adler32.h"
#include "codec/format/MarkedInflate.h"
#include "codec/pipelines/OrderedWriter.h"
#include "codec/pipelines/PooledThread.h"
#include "codec/pipelines/UninitializedBuffer.h"
#include "codec/platform/ThreadSync.h"

namespace codec {
namespace {

using Window = std::array<std::uint8_t, kMarkWindowSize>;

// The most bytes a round reads beyond its chunks' for one block: no writer this program has met
// makes blocks of more compressed bytes than this.
constexpr std::size_t kMostExtra = 4 << 20;

// The guesses of a chunk's start tried, one after another, while each one's decode disproves it.
constexpr unsigned kMostGuesses = 4;

// The trailing bytes after a final block that a guessed chunk's decode may leave (the Adler-32
// and a few more) and still stand as the stream's end.
constexpr std::uint64_t kFewTrailingBits = 64 * 8;

// Runs a job on every index of a range, on the pooled threads and this one together.
class ChunkWorkers {
 public:
  explicit ChunkWorkers(unsigned threads) {
    if (threads > 1) {
      threads_.emplace(
          threads - 1, [this] { Work(); }, [this] { Stop(); });
    }
  }
  ~ChunkWorkers() { threads_.reset(); }
  ChunkWorkers(const ChunkWorkers&) = delete;
  ChunkWorkers& operator=(const ChunkWorkers&) = delete;

  // Calls `job(i)` for every i below `count`, some on other threads, and returns once all have
  // returned. The job raises nothing.
  void ForEach(std::size_t count, const std::function<void(std::size_t)>& job) {
    {
      std::lock_guard lock(mutex_);
      job_ = &job;
      count_ = count;
      next_ = 0;
      finished_ = 0;
      ++generation_;
    }
    wake_.notify_all();
    RunJobs();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return finished_ == count_; });
    job_ = nullptr;
  }

 private:
  // Takes indices of the current job until none is left.
  void RunJobs() {
    for (;;) {
      std::size_t index;
      const std::function<void(std::size_t)>* job;
      {
        std::lock_guard lock(mutex_);
        if (job_ == nullptr || next_ >= count_) return;
        index = next_++;
        job = job_;
      }
      (*job)(index);
      bool all = false;
      {
        std::lock_guard lock(mutex_);
        all = ++finished_ == count_;
      }
      if (all) done_.notify_all();
    }
  }

  void Work() {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
      }
      RunJobs();
    }
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
  }

  ThreadLock mutex_;
  ThreadCondition wake_;
  ThreadCondition done_;
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::size_t finished_ = 0;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  // Last: its threads stop before what they use goes.
  std::optional<PooledThreads> threads_;
};

std::span<const std::uint8_t> SameBytes(const std::span<const std::uint8_t>& bytes) {
  return bytes;
}

// Writes the chunks' bytes in order on a thread of its own, while the next round decodes; each
// chunk's bytes stay as they are until Drain() has returned.
using ChainWriter = OrderedWriter<std::span<const std::uint8_t>, SameBytes, false>;

struct Chunk {
  std::unique_ptr<MarkedSymbol[]> symbols;  // `most` of them, as bytes once resolved
  std::optional<std::uint64_t> start;       // in bits, in the round's bytes
  MarkedDecode decode;
  Window window;  // the 32 KiB before it, once the chain reaches it
  std::uint32_t adler = 1;
  // Its last 32 KiB (or all of it, when shorter) as bytes, where they hold no mark: found
  // side by side, so that the chain need not resolve them.
  bool tailKnown = false;
  Window tail;
};

class ChunkedRestore {
 public:
  ChunkedRestore(InputStream& source, OutputStream& destination, unsigned threads,
                 const InflateChunkSizes& sizes, ChunkedInflateReport& report)
      : source_(source),
        destination_(destination),
        sizes_(sizes),
        report_(report),
        writer_(destination),
        workers_(threads) {
    for (std::vector<Chunk>& set : sets_)
      set.resize(std::max<std::size_t>(1, threads * sizes.perThread));
    window_.fill(0);
  }

  std::optional<std::size_t> Run() {
    if (!HeaderAccepted()) return std::nullopt;
    for (;;) {
      ++report_.rounds;
      // The chunks of the round before are being written meanwhile.
      std::vector<Chunk>& chunks_ = sets_[set_];
      Fill();
      const std::uint64_t startByte = startBit_ >> 3;
      const std::size_t available = data_.size() - static_cast<std::size_t>(startByte);
      std::size_t count = chunks_.size();
      std::uint64_t limit = UINT64_MAX;
      if (ended_ && available <= count * sizes_.input) {
        count = std::max<std::size_t>(1, (available + sizes_.input - 1) / sizes_.input);
      } else {
        limit = (startByte + count * sizes_.input) * 8;
      }
      const std::span<const std::uint8_t> data(data_.data(), data_.size());

      // 1. and 2. Each chunk's start guessed, and the chunk decoded from there to the first
      // block's end at or past the next chunk's bytes.
      const auto nominal = [&](std::size_t i) {
        return i < count ? (startByte + i * sizes_.input) * 8 : limit;
      };
      workers_.ForEach(count, [&](std::size_t i) {
        Chunk& chunk = chunks_[i];
        if (i == 0) {
          Decode(chunk, data, startBit_, nominal(1));
          return;
        }
        const std::uint64_t to = std::min(limit, nominal(i + 1));
        chunk.start = FindBlockStart(data, nominal(i), to);
        // A guess whose decode proves it false is replaced by the next one here, beside the
        // other chunks, rather than left for the chain to decode this chunk again on its own
        // thread: compressed files stored inside the stream hold real deflate blocks that
        // decode for a while, then fail or end as a final block long before the data does.
        for (unsigned guess = 0; chunk.start; ++guess) {
          Decode(chunk, data, *chunk.start, nominal(i + 1));
          if (guess == kMostGuesses || !DisprovedGuess(chunk.decode, data)) break;
          chunk.start = FindBlockStart(data, *chunk.start + 1, to);
        }
      });

      // 3. The chain.
      std::vector<std::size_t> chain;
      std::optional<std::uint64_t> next;        // where the next round starts
      std::optional<std::uint64_t> end;         // the data's end, in bits
      std::optional<std::uint64_t> largeBlock;  // where a block too large for a chunk starts
      std::size_t decoded = 0;
      for (std::size_t i = 0; i < count; ++i) decoded += chunks_[i].start ? 1 : 0;
      for (std::size_t i = 0;;) {
        Chunk& chunk = chunks_[i];
        const MarkedDecode& decode = chunk.decode;
        using End = MarkedDecode::End;
        if (decode.end == End::kRefused) return std::nullopt;
        if (decode.end == End::kOverflow) {
          // Its first block alone is more than a chunk's output holds: zlib decodes it, once
          // the chain before it is written.
          largeBlock = *chunk.start;
          break;
        }
        if (decode.end == End::kShort) {
          if (i > 0) {
            next = *chunk.start;
            break;
          }
          // A block longer than the round's bytes (a stored one is up to 64 KiB, a coded one
          // as long as its writer likes), or a cut stream: the round again with more bytes,
          // up to a bound.
          if (ended_ || extra_ >= kMostExtra) return std::nullopt;
          extra_ = std::max<std::size_t>(2 * extra_, 1 << 16);
          break;
        }
        // A distance before the stream's first byte: zlib's "too far back".
        if (decode.reach > total_ + produced_) return std::nullopt;
        chunk.window = window_;
        Advance(chunk);
        chain.push_back(i);
        if (decode.end == End::kFinal) {
          end = decode.endBit;
          break;
        }
        next = decode.endBit;
        if (decode.end != End::kAtLimit || decode.endBit >= limit) break;
        // The chunk whose guessed start is where this decode ended, proven by it.
        std::size_t j = i + 1;
        while (j < count &&
               !(chunks_[j].start && SameBlockStart(data, decode.endBit, *chunks_[j].start))) {
          ++j;
        }
        if (j == count) {
          // No guess was right (a block start the finder does not look for, such as a fixed
          // block's, or a false start that decodes in step with the data from some point on):
          // the chunk this decode ended in is decoded again from there, here.
          j = i + 1;
          while (j + 1 < count && nominal(j + 1) <= decode.endBit) ++j;
          ++report_.repairs;
          Decode(chunks_[j], data, decode.endBit, nominal(j + 1));
        }
        i = j;
      }
      if (chain.empty() && !largeBlock) continue;  // the same round with more bytes
      extra_ = 0;
      report_.chunks += chain.size();
      report_.falseStarts += decoded - chain.size();

      // 4. Resolved, summed and written.
      workers_.ForEach(chain.size(), [&](std::size_t i) {
        Chunk& chunk = chunks_[chain[i]];
        std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(chunk.symbols.get());
        ResolveMarks({chunk.symbols.get(), chunk.decode.produced}, chunk.window, bytes);
        chunk.adler = Adler32(1, {bytes, chunk.decode.produced});
      });
      // The round before written, its chunks free for the next round; this one's queued.
      writer_.Drain();
      for (const std::size_t i : chain) {
        const Chunk& chunk = chunks_[i];
        const std::size_t produced = chunk.decode.produced;
        writer_.Queue({reinterpret_cast<const std::uint8_t*>(chunk.symbols.get()), produced});
        adler_ = static_cast<std::uint32_t>(
            adler32_combine(adler_, chunk.adler, static_cast<z_off_t>(produced)));
      }
      set_ ^= 1;
      total_ += produced_;
      produced_ = 0;
      if (largeBlock) {
        writer_.Drain();
        ++report_.largeBlocks;
        const std::uint64_t before = total_;
        const std::optional<LargeBlockEnd> after = DecodeLargeBlock(*largeBlock);
        report_.largeBlockBytes += total_ - before;
        if (!after) return std::nullopt;
        if (after->final) return Finish(after->bit);
        next = after->bit;
      }
      if (end) return Finish(*end);
      startBit_ = *next;
    }
  }

 private:
  // The two header bytes, as zlib's inflate accepts them (no preset dictionary); any window
  // size: zlib's raw inflate behind them keeps 32 KiB whatever the header names.
  bool HeaderAccepted() {
    std::uint8_t header[2];
    std::size_t got = 0;
    while (got < 2) {
      const std::size_t n = source_.Read({header + got, 2 - got});
      if (n == 0) return false;
      got += n;
    }
    totalRead_ = 2;
    const unsigned word = (unsigned{header[0]} << 8) | header[1];
    return (header[0] & 0x0F) == 8 && (header[0] >> 4) <= 7 && word % 31 == 0 &&
           (header[1] & 0x20) == 0;
  }

  // Drops the bytes before the next start's byte and reads until a round's bytes and as much
  // again are there (a round's last chunk decodes on past its end to a block's end), or the
  // source ends.
  void Fill() {
    const std::size_t drop = static_cast<std::size_t>(startBit_ >> 3);
    if (drop > 0) {
      data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(drop));
      dataStart_ += drop;
      startBit_ -= std::uint64_t{drop} * 8;
    }
    const std::size_t want = (sets_[0].size() + 2) * sizes_.input + extra_;
    while (!ended_ && data_.size() < want) ReadMore(want - data_.size());
  }

  void ReadMore(std::size_t most) {
    const std::size_t step = std::max<std::size_t>(most, 1 << 16);
    const std::size_t old = data_.size();
    data_.resize(old + step);
    const std::size_t got = source_.Read({data_.data() + old, step});
    data_.resize(old + got);
    totalRead_ += got;
    if (got == 0) ended_ = true;
  }

  // Whether the decode from a guessed start shows that it is no block start of this stream:
  // zlib would refuse what follows, or it ends as a final block where more than a little of
  // the data follows (trailing bytes after a stream are seldom so many; where they are, the
  // chain decodes that chunk again itself).
  bool DisprovedGuess(const MarkedDecode& decode, std::span<const std::uint8_t> data) const {
    if (decode.end == MarkedDecode::End::kRefused) return true;
    return decode.end == MarkedDecode::End::kFinal &&
           (!ended_ || data.size() * 8 - decode.endBit > kFewTrailingBits);
  }

  // Decodes `chunk` from `start` to the first block's end at or past `limit`.
  void Decode(Chunk& chunk, std::span<const std::uint8_t> data, std::uint64_t start,
              std::uint64_t limit) {
    if (!chunk.symbols) chunk.symbols = std::make_unique_for_overwrite<MarkedSymbol[]>(sizes_.most);
    chunk.start = start;
    MarkedDecodeRequest request;
    request.data = data;
    request.startBit = start;
    request.limit = limit;
    request.softMost = sizes_.softMost;
    chunk.decode = DecodeMarked(request, {chunk.symbols.get(), sizes_.most});
    const std::size_t length = std::min<std::size_t>(chunk.decode.produced, kMarkWindowSize);
    const MarkedSymbol* last = chunk.symbols.get() + (chunk.decode.produced - length);
    chunk.tailKnown =
        std::all_of(last, last + length, [](MarkedSymbol s) { return s < kFirstMark; });
    if (chunk.tailKnown) {
      std::transform(last, last + length, chunk.tail.begin(),
                     [](MarkedSymbol s) { return static_cast<std::uint8_t>(s); });
    }
  }

  // Takes `chunk`, whose window is set, into the output: the window after it resolved from
  // its last 32 KiB.
  void Advance(const Chunk& chunk) {
    const std::size_t produced = chunk.decode.produced;
    const std::size_t tail = std::min(produced, kMarkWindowSize);
    Window after;
    const std::size_t kept = kMarkWindowSize - tail;
    std::memcpy(after.data(), window_.data() + tail, kept);
    if (chunk.tailKnown) {
      std::memcpy(after.data() + kept, chunk.tail.data(), tail);
    } else {
      ResolveMarks({chunk.symbols.get() + (produced - tail), tail}, chunk.window,
                   after.data() + kept);
    }
    window_ = after;
    produced_ += produced;
  }

  struct LargeBlockEnd {
    std::uint64_t bit;  // in data_: the next block's start, or the data's end (a byte's start)
    bool final;
  };

  // The one block from bit `start` of data_ decoded by zlib's raw inflate with the window
  // before it, written and summed: its end, or nullopt where zlib refuses it or the data ends
  // first.
  std::optional<LargeBlockEnd> DecodeLargeBlock(std::uint64_t start) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) throw std::bad_alloc();
    const std::unique_ptr<z_stream, int (*)(z_stream*)> owned(&stream, inflateEnd);
    const std::size_t known =
        static_cast<std::size_t>(std::min<std::uint64_t>(total_, kMarkWindowSize));
    if (known > 0) {
      inflateSetDictionary(&stream, window_.data() + kMarkWindowSize - known,
                           static_cast<uInt>(known));
    }
    std::size_t at = static_cast<std::size_t>(start >> 3);
    const unsigned skip = static_cast<unsigned>(start & 7);
    if (skip > 0) {
      inflatePrime(&stream, static_cast<int>(8 - skip), data_[at] >> skip);
      ++at;
    }
    const std::size_t first = at;
    UninitializedBuffer out(1 << 16);
    for (;;) {
      if (at == data_.size()) {
        if (ended_) return std::nullopt;
        ReadMore(1 << 16);
        continue;
      }
      stream.next_in = data_.data() + at;
      stream.avail_in = static_cast<uInt>(std::min<std::size_t>(data_.size() - at, 1 << 20));
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      const uInt before = stream.avail_in;
      const int code = inflate(&stream, Z_BLOCK);
      at += before - stream.avail_in;
      const std::size_t made = out.size() - stream.avail_out;
      if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) return std::nullopt;
      if (made > 0) TakeBytes({out.data(), made});
      if (code == Z_STREAM_END) return LargeBlockEnd{std::uint64_t{at} * 8, true};
      if ((stream.data_type & 128) != 0 && stream.total_in > 0 && at > first) {
        // data_type: the bits not yet used (below 64, which may be more than a byte's), 64
        // after the final block.
        return LargeBlockEnd{std::uint64_t{at} * 8 - (stream.data_type & 63),
                             (stream.data_type & 64) != 0};
      }
    }
  }

  // Bytes decoded on this thread, after every chunk before them: written, summed, remembered.
  void TakeBytes(std::span<const std::uint8_t> bytes) {
    destination_.Write(bytes);
    adler_ = Adler32(adler_, bytes);
    total_ += bytes.size();
    if (bytes.size() >= kMarkWindowSize) {
      std::memcpy(window_.data(), bytes.data() + bytes.size() - kMarkWindowSize, kMarkWindowSize);
    } else {
      std::memmove(window_.data(), window_.data() + bytes.size(), kMarkWindowSize - bytes.size());
      std::memcpy(window_.data() + kMarkWindowSize - bytes.size(), bytes.data(), bytes.size());
    }
  }

  // With the data's end at bit `end` of the round's bytes: everything written, the trailer
  // read and compared.
  std::optional<std::size_t> Finish(std::uint64_t end) {
    writer_.Drain();
    const std::size_t trailerAt = static_cast<std::size_t>((end + 7) >> 3);
    while (!ended_ && data_.size() < trailerAt + 4) ReadMore(trailerAt + 4 - data_.size());
    if (data_.size() < trailerAt + 4) return std::nullopt;
    const std::uint8_t* trailer = data_.data() + trailerAt;
    const std::uint32_t expected = (std::uint32_t{trailer[0]} << 24) |
                                   (std::uint32_t{trailer[1]} << 16) |
                                   (std::uint32_t{trailer[2]} << 8) | trailer[3];
    if (expected != adler_) return std::nullopt;
    return static_cast<std::size_t>(totalRead_ - 2 - dataStart_ - trailerAt - 4);
  }

  InputStream& source_;
  OutputStream& destination_;
  const InflateChunkSizes sizes_;
  // Two sets of chunks: one decoded while the other is written.
  std::array<std::vector<Chunk>, 2> sets_;
  std::size_t set_ = 0;
  ChunkedInflateReport& report_;
  UninitializedBuffer data_;     // the deflate data from dataStart_ on
  std::uint64_t dataStart_ = 0;  // in the deflate data, of data_[0]
  std::uint64_t startBit_ = 0;   // the next proven block start, in data_
  std::uint64_t totalRead_ = 0;
  bool ended_ = false;
  std::size_t extra_ = 0;       // bytes read beyond a round's for a block longer than it
  Window window_;               // the last 32 KiB of the output so far, zeros before its start
  std::uint64_t total_ = 0;     // bytes written
  std::uint64_t produced_ = 0;  // bytes of the round's chain so far
  std::uint32_t adler_ = 1;
  // Late: the writer and the workers stop before the chunks go.
  ChainWriter writer_;
  ChunkWorkers workers_;
};

}  // namespace

std::optional<std::size_t> ChunkedInflate(InputStream& source, OutputStream& destination,
                                          unsigned threads, const InflateChunkSizes& sizes,
                                          ChunkedInflateReport* report) {
  ChunkedInflateReport ignored;
  ChunkedInflateReport& told = report ? *report : ignored;
  told = ChunkedInflateReport();
  return ChunkedRestore(source, destination, std::max(threads, 1u), sizes, told).Run();
}

}  // namespace codec
