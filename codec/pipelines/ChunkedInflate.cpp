// Restoring a stream written in one piece on every core, with zlib's verdict.
//
// A deflate stream without flush points can still be started in its middle at a block's first
// bit, but nothing says where those are, and its distances reach up to 32 KiB back into
// bytes that such a start has not produced. So the data is cut into chunks of a fixed number
// of compressed bytes, and:
//
//   1. A worker takes the next chunk, guesses a block start in its bytes (FindBlockStart) and
//      decodes it from there with the 32 KiB before it unknown: a byte taken from there is a
//      mark naming its place in that window (MarkedInflate.h). The decode ends at the first
//      block's end at or past the chunk's last byte, or once its output is as large as a chunk
//      may take. The workers go on with the chunks after it meanwhile, as many ahead as their
//      output buffers allow, whatever the chunks before are doing.
//   2. This thread joins the chunks in order, each as soon as it is decoded: the first chunk's
//      start is the data's; each next one stands only when the standing decode before it ended
//      exactly at its guessed start, which is then proven a block's start. Its window is the
//      last 32 KiB of what stands before it, and its own last 32 KiB are resolved at once for
//      the next. A chunk whose guess was wrong (or which no guess was found for) is decoded
//      here from where the one before ended; a block too large for a chunk's output, or
//      running past the bytes a chunk holds, is decoded here by zlib with the window before it.
//   3. Each standing output goes back to the workers, which replace its marks and take its
//      Adler-32 before any further chunk, and to the writer, a thread of its own that writes
//      them in order as each is ready; the Adler-32s are combined (adler32_combine) and
//      compared with the trailer at the end.
//
// The decoder checks what zlib checks; a chunk that a standing decode leads to but that the
// decoder refuses, a distance reaching before the stream's start, a cut stream or a trailer
// that differs all end the restore with no verdict, and the caller restores the stream again
// from its start, one thread, as zlib would.
#include "codec/pipelines/ChunkedInflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "codec/engines/IsalInflate.h"
#include "codec/format/Adler32.h"
#include "codec/format/MarkedInflate.h"
#include "codec/pipelines/OrderedWriter.h"
#include "codec/pipelines/PooledThread.h"
#include "codec/pipelines/UninitializedBuffer.h"
#include "codec/platform/ThreadSync.h"

namespace codec {
namespace {

using Window = std::array<std::uint8_t, kMarkWindowSize>;

// The guesses of a chunk's start tried, one after another, while each one's decode disproves it.
constexpr unsigned kMostGuesses = 4;

// The trailing bytes after a final block that a guessed chunk's decode may leave (the Adler-32
// and a few more) and still stand as the stream's end.
constexpr std::uint64_t kFewTrailingBits = 64 * 8;

// The chunks whose bytes are read into one buffer (a run), which holds `overlap` bytes of the
// next run too.
constexpr std::size_t kChunksPerRun = 16;

// How long a thread that runs out of work looks for more before it sleeps: a sleeping
// thread's wake is a system call for the thread that wakes it (tens of microseconds in a
// virtual machine), and the chain's thread would otherwise make one for nearly every chunk.
constexpr unsigned kSpins = 4000;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A run of the deflate data's bytes, shared by the chunks that lie in it.
struct DataRun {
  UninitializedBuffer bytes;
  std::uint64_t first = 0;  // in the deflate data, of bytes[0]
  bool last = false;        // the source ended within these bytes
};

// A standing piece of the output, in order: a chunk's symbols, or bytes zlib decoded here.
struct Output {
  std::unique_ptr<MarkedSymbol[]> symbols;  // `most` of them, as bytes once resolved
  std::size_t produced = 0;
  bool marked = true;  // symbols whose marks are to be replaced from `window`, or bytes
  Window window;       // the 32 KiB before it
  // Its last 32 KiB (or all of it, when shorter) as bytes, with the places of the marks among
  // them, whose bytes are not known yet: found beside the decode, so that the join, which
  // follows the chain alone, need only look up those.
  Window tail;
  std::size_t tailMarks = 0;
  std::array<std::uint16_t, kMarkWindowSize> markAt;
  std::uint32_t* adler = nullptr;  // where its Adler-32 goes, once resolved
  bool ready = false;              // resolved and summed: to be written (under orderMutex_)
};

class ChunkedRestore;

// An output queued for the writer: written once ready, then given back for reuse.
struct Queued {
  ChunkedRestore* owner = nullptr;
  Output* output = nullptr;
  Queued(ChunkedRestore* o, Output* out) : owner(o), output(out) {}
  Queued(Queued&& other) noexcept : owner(other.owner), output(other.output) {
    other.output = nullptr;
  }
  Queued& operator=(Queued&&) = delete;
  ~Queued();
};

std::span<const std::uint8_t> ReadyBytes(const Queued& queued);

using ChainWriter = OrderedWriter<Queued, ReadyBytes, false>;

// Spins a while until `changed` differs from `seen`; whether it did.
bool SpinUntilChanged(const std::atomic<std::uint64_t>& changed, std::uint64_t seen) {
  for (unsigned i = 0; i < kSpins; ++i) {
    if (changed.load(std::memory_order_acquire) != seen) return true;
    Pause();
  }
  return false;
}

struct Chunk {
  std::uint64_t index = 0;  // which chunk the slot holds
  std::shared_ptr<const DataRun> run;
  Output* output = nullptr;            // nullptr: lies before the joined data, not decoded
  std::optional<std::uint64_t> start;  // in bits, in the run's bytes
  MarkedDecode decode;
  bool decoded = false;
};

// Where the decodes on this thread left the chain.
enum class Reached { kMore, kFinal, kStop };

class ChunkedRestore {
 public:
  ChunkedRestore(InputStream& source, OutputStream& destination, unsigned threads,
                 const InflateChunkSizes& sizes, ChunkedInflateReport& report)
      : source_(source),
        sizes_(sizes),
        report_(report),
        runBytes_(kChunksPerRun * sizes.input),
        ahead_(std::max<std::size_t>(1, threads * sizes.perThread)),
        mostOutputs_(ahead_ + threads + 2),
        chunks_(ahead_),
        writer_(destination) {
    window_.fill(0);
    workers_.emplace(
        threads, [this] { Work(); }, [this] { Stop(); });
  }

  std::optional<std::size_t> Run() {
    if (!HeaderAccepted()) return std::nullopt;
    ReadRun();
    for (;;) {
      if (ended_ && proven_ >= dataRead_ * 8) return std::nullopt;  // cut before a final block
      if (!WaitForNextChunk()) return std::nullopt;
      Chunk& chunk = chunks_[joinNext_ % ahead_];
      const std::uint64_t low = joinNext_ * sizes_.input * 8;
      const std::uint64_t high = low + sizes_.input * 8;
      const std::optional<Reached> reached = Join(chunk, high);
      {
        std::lock_guard lock(mutex_);
        chunk.run.reset();
        chunk.output = nullptr;
        ++joinNext_;
      }
      if (!reached) return std::nullopt;
      if (*reached == Reached::kFinal) return Finish();
      DropRuns();
    }
  }

  // For the writer: `output` is written, or dropped.
  void GiveBack(Output* output) {
    bool wake = false;
    {
      // Counted under the lock: the chain's thread sleeps on the count alone.
      std::lock_guard lock(mutex_);
      free_.push_back(output);
      joinerProgress_.fetch_add(1, std::memory_order_release);
      wake = joinerSleeps_;
    }
    if (wake) joiner_.notify_one();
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

  // Reads the next run: the bytes the run before holds past its own first, then the source's.
  void ReadRun() {
    if (!MoreRuns()) return;
    std::shared_ptr<DataRun> run;
    if (!spareRuns_.empty()) {
      run = std::move(spareRuns_.back());
      spareRuns_.pop_back();
      run->last = false;
    } else {
      run = std::make_shared<DataRun>();
    }
    run->first = runsRead_ * runBytes_;
    const std::size_t size = runBytes_ + sizes_.overlap;
    run->bytes.resize(size);
    std::size_t have = 0;
    if (lastRun_ && lastRun_->bytes.size() > runBytes_) {
      have = lastRun_->bytes.size() - runBytes_;
      std::memcpy(run->bytes.data(), lastRun_->bytes.data() + runBytes_, have);
    }
    while (!ended_ && have < size) {
      const std::size_t got = source_.Read({run->bytes.data() + have, size - have});
      if (got == 0) {
        ended_ = true;
        break;
      }
      have += got;
      totalRead_ += got;
    }
    run->bytes.resize(have);
    run->last = ended_;
    dataRead_ = run->first + have;
    if (ended_) chunkCount_ = (dataRead_ + sizes_.input - 1) / sizes_.input;
    runs_.push_back(run);
    lastRun_ = std::move(run);
    ++runsRead_;
  }

  // Whether ReadRun() adds a run: the source has not ended, or the last run holds bytes past
  // its own.
  bool MoreRuns() const { return !ended_ || (lastRun_ && lastRun_->bytes.size() > runBytes_); }

  // The run that holds byte `at` of the deflate data from its own first bytes on, read if need
  // be; nullptr past the data's end.
  const DataRun* RunAt(std::uint64_t at) {
    const std::uint64_t index = at / runBytes_;
    while (index >= firstRun_ + runs_.size() && MoreRuns()) ReadRun();
    if (index < firstRun_ || index >= firstRun_ + runs_.size()) return nullptr;
    const DataRun* run = runs_[static_cast<std::size_t>(index - firstRun_)].get();
    return at - run->first < run->bytes.size() ? run : nullptr;
  }

  // The runs that hold no byte from the proven start on.
  void DropRuns() {
    while (!runs_.empty() && (firstRun_ + 1) * runBytes_ * 8 <= proven_) {
      // Its bytes' pages are reused for a later run where no chunk holds it any more (only
      // this thread copies the pointers).
      if (runs_.front().use_count() == 1 && runs_.front() != lastRun_) {
        spareRuns_.push_back(std::move(runs_.front()));
      }
      runs_.pop_front();
      ++firstRun_;
    }
  }

  // Hands the workers the chunks after the next one to join, as far ahead as allowed and as
  // buffers are free, reading their bytes first.
  void Release() {
    for (;;) {
      const std::uint64_t k = released_;
      if (k >= joinNext_ + ahead_) return;
      const std::uint64_t first = k * sizes_.input;
      if (first >= dataRead_) {
        if (ended_) return;
        ReadRun();
        continue;
      }
      Chunk& chunk = chunks_[k % ahead_];
      if ((k + 1) * sizes_.input * 8 <= proven_) {
        // Wholly before where the chain has reached: nothing to decode.
        std::lock_guard lock(mutex_);
        chunk.index = k;
        chunk.output = nullptr;
        chunk.start.reset();
        chunk.decoded = true;
        ++released_;
        continue;
      }
      const std::uint64_t index = first / runBytes_;
      while (index >= firstRun_ + runs_.size() && MoreRuns()) ReadRun();
      if (index >= firstRun_ + runs_.size()) return;  // cannot be: `first` was read
      bool wake = false;
      {
        std::lock_guard lock(mutex_);
        Output* output = TakeFreeLocked();
        if (output == nullptr) return;
        chunk.index = k;
        chunk.run = runs_[static_cast<std::size_t>(index - firstRun_)];
        chunk.output = output;
        chunk.start.reset();
        chunk.decoded = false;
        ++released_;
        wake = sleepingWorkers_ > 0;
      }
      workProgress_.fetch_add(1, std::memory_order_release);
      if (wake) work_.notify_one();
    }
  }

  // Waits on joiner_ until `ready()` holds, looking a while before it sleeps. `ready()` may
  // take what it waits for (an output), so it is asked once after each change and returns
  // at its first yes; whatever it waits for comes with a change of joinerProgress_.
  template <typename Ready>
  void JoinerWait(std::unique_lock<ThreadLock>& lock, Ready ready) {
    for (;;) {
      const std::uint64_t seen = joinerProgress_.load(std::memory_order_acquire);
      if (ready()) return;
      lock.unlock();
      const bool changed = SpinUntilChanged(joinerProgress_, seen);
      lock.lock();
      if (changed) continue;
      joinerSleeps_ = true;
      joiner_.wait(lock, [&] { return joinerProgress_.load(std::memory_order_acquire) != seen; });
      joinerSleeps_ = false;
    }
  }

  // A free output, or a new one while fewer than mostOutputs_ exist; nullptr otherwise.
  Output* TakeFreeLocked() {
    if (free_.empty()) {
      if (outputs_.size() == mostOutputs_) return nullptr;
      auto output = std::make_unique<Output>();
      output->symbols = std::make_unique_for_overwrite<MarkedSymbol[]>(sizes_.most);
      outputs_.push_back(std::move(output));
      return outputs_.back().get();
    }
    Output* output = free_.back();
    free_.pop_back();
    return output;
  }

  // A free output for a decode on this thread, waiting for the writer to give one back.
  Output* TakeFree() {
    std::unique_lock lock(mutex_);
    Output* output = nullptr;
    JoinerWait(lock, [&] { return (output = TakeFreeLocked()) != nullptr; });
    return output;
  }

  // Waits until the next chunk to join is decoded, handing out more chunks meanwhile as
  // buffers come back; false where no chunk is left (the data ends before a final block).
  bool WaitForNextChunk() {
    for (;;) {
      Release();
      std::unique_lock lock(mutex_);
      const auto nextDecoded = [&] {
        return joinNext_ < released_ && chunks_[joinNext_ % ahead_].decoded;
      };
      if (nextDecoded()) return true;
      const auto releasable = [&] {
        return released_ < joinNext_ + ahead_ && !(ended_ && released_ >= chunkCount_) &&
               (!free_.empty() || outputs_.size() < mostOutputs_);
      };
      if (joinNext_ >= released_ && !releasable()) {
        if (ended_ && released_ >= chunkCount_) return false;
      }
      JoinerWait(lock, [&] { return nextDecoded() || releasable(); });
    }
  }

  // Joins the chunk decoded next, whose bytes end at bit `high` of the data: its output
  // stands where its start is where the chain reached, and whatever of its bytes no standing
  // decode covers is decoded here.
  std::optional<Reached> Join(Chunk& chunk, std::uint64_t high) {
    using End = MarkedDecode::End;
    const DataRun* run = chunk.run.get();
    const auto inRun = [&](std::uint64_t bit) {
      return bit >= run->first * 8 && bit - run->first * 8 < run->bytes.size() * 8;
    };
    const bool matches = chunk.output != nullptr && chunk.start && inRun(proven_) &&
                         SameBlockStart(run->bytes, proven_ - run->first * 8, *chunk.start);
    const MarkedDecode& decode = chunk.decode;
    const bool usable =
        decode.end == End::kAtLimit || decode.end == End::kFull || decode.end == End::kFinal;
    if (chunk.output != nullptr && chunk.start && !matches) ++report_.falseStarts;
    if (proven_ >= high && !matches) {
      if (chunk.output != nullptr) GiveBack(chunk.output);
      return Reached::kMore;
    }
    if (matches) {
      if (decode.end == End::kRefused) return std::nullopt;
      if (usable) {
        ++report_.chunks;
        return Stand(chunk.output, decode, run->first * 8, high);
      }
      // Its first block too large for its output, or running past its run's bytes.
      GiveBack(chunk.output);
      const std::optional<Reached> reached =
          decode.end == End::kOverflow ? DecodeLargeBlock(high) : DecodeByZlib(high);
      if (!reached || *reached == Reached::kFinal) return reached;
      return DecodeHere(high, {});
    }
    // No guess stood: decoded here from where the chain reached, up to the guess where it lies
    // ahead, whose decode then stands after all (the finder skips fixed blocks' starts).
    if (chunk.output != nullptr && chunk.start && usable && inRun(proven_) &&
        *chunk.start > proven_ - run->first * 8) {
      const std::uint64_t stop = *chunk.start;
      const std::optional<Reached> reached = DecodeHere(high, stop + run->first * 8);
      if (!reached || *reached != Reached::kStop) {
        GiveBack(chunk.output);
        return reached;
      }
      --report_.falseStarts;
      ++report_.chunks;
      return Stand(chunk.output, decode, run->first * 8, high);
    }
    if (chunk.output != nullptr) GiveBack(chunk.output);
    return DecodeHere(high, {});
  }

  // Takes a worker's decode, from the proven start, into the output; on to its bytes' end when
  // it stopped short of them.
  std::optional<Reached> Stand(Output* output, const MarkedDecode& decode, std::uint64_t base,
                               std::uint64_t high) {
    // A distance before the stream's first byte: zlib's "too far back".
    if (decode.reach > total_) {
      GiveBack(output);
      return std::nullopt;
    }
    TakeMarked(output, decode.produced);
    proven_ = base + decode.endBit;
    if (decode.end == MarkedDecode::End::kFinal) return Reached::kFinal;
    if (proven_ < high) return DecodeHere(high, {});
    return Reached::kMore;
  }

  // Decodes here from the proven start to the first block's end at or past bit `high` of the
  // data, or at `stop` where a block ends there (kStop).
  std::optional<Reached> DecodeHere(std::uint64_t high, std::optional<std::uint64_t> stop) {
    using End = MarkedDecode::End;
    while (proven_ < high) {
      const DataRun* run = RunAt(proven_ >> 3);
      if (run == nullptr) return std::nullopt;
      const std::uint64_t base = run->first * 8;
      Output* output = TakeFree();
      MarkedDecodeRequest request;
      request.data = run->bytes;
      request.startBit = proven_ - base;
      request.limit = high - base;
      request.softMost = sizes_.softMost;
      std::uint64_t localStop = 0;
      if (stop && *stop > proven_) {
        localStop = *stop - base;
        request.stops = {&localStop, 1};
      }
      const MarkedDecode decode = DecodeMarked(request, {output->symbols.get(), sizes_.most});
      if (decode.end == End::kRefused) {
        GiveBack(output);
        return std::nullopt;
      }
      if (decode.end == End::kOverflow || decode.end == End::kShort) {
        GiveBack(output);
        const std::optional<Reached> reached =
            decode.end == End::kOverflow ? DecodeLargeBlock(high) : DecodeByZlib(high);
        if (!reached || *reached == Reached::kFinal) return reached;
        continue;
      }
      if (decode.reach > total_) {
        GiveBack(output);
        return std::nullopt;
      }
      ++report_.repairs;
      NoteTail(*output, decode.produced);
      TakeMarked(output, decode.produced);
      proven_ = base + decode.endBit;
      if (decode.end == End::kFinal) return Reached::kFinal;
      if (decode.end == End::kAtStop) return Reached::kStop;
    }
    return Reached::kMore;
  }

  // Where the block at the proven start is too large for a chunk's output (zeros expand a
  // thousandfold): ISA-L decodes it with the window before it, some times faster than zlib on
  // such data, once the block is measured to its end with zlib's checks (ISA-L accepts more
  // than zlib does); by zlib where the build has no ISA-L, or the block runs past its run.
  std::optional<Reached> DecodeLargeBlock(std::uint64_t high) {
    const DataRun* run = RunAt(proven_ >> 3);
    if (run == nullptr) return std::nullopt;
    if (!IsalEngineBuilt()) return DecodeByZlib(high);
    const std::uint64_t base = run->first * 8;
    const std::uint64_t start = proven_ - base;
    const MarkedDecode measured = MeasureBlock(run->bytes, start);
    using End = MarkedDecode::End;
    if (measured.end == End::kRefused) return std::nullopt;
    if (measured.end != End::kAtLimit && measured.end != End::kFinal) return DecodeByZlib(high);
    if (measured.reach > total_) return std::nullopt;
    ++report_.largeBlocks;
    if (!isal_) isal_.emplace();
    const std::size_t known =
        static_cast<std::size_t>(std::min<std::uint64_t>(total_, kMarkWindowSize));
    isal_->Reset({window_.data() + kMarkWindowSize - known, known});
    std::size_t from = static_cast<std::size_t>(start >> 3);
    if ((start & 7) != 0) {
      isal_->Prime(static_cast<std::uint8_t>(run->bytes[from] >> (start & 7)),
                   static_cast<unsigned>(8 - (start & 7)));
      ++from;
    }
    const std::size_t to = static_cast<std::size_t>((measured.endBit + 7) >> 3);
    // The bits after the block's end in its last byte cannot make a block of their own, so
    // ISA-L stops where the block does, asking for more.
    OutputsFilled filled(*this);
    const IsalInflater::Outcome outcome =
        isal_->Decode({run->bytes.data() + from, to - from}, filled.Room(), filled);
    filled.Flush();
    const bool ended = outcome == IsalInflater::Outcome::kEnd;
    if (filled.Total() != measured.produced || outcome == IsalInflater::Outcome::kRefused ||
        ended != (measured.end == End::kFinal)) {
      // Cannot be for a block measured as zlib reads it; should it be, the restore is not
      // taken as proven.
      return std::nullopt;
    }
    report_.largeBlockBytes += filled.Total();
    proven_ = base + measured.endBit;
    if (ended) return Reached::kFinal;
    if (proven_ < high) return DecodeHere(high, {});
    return Reached::kMore;
  }

  // Bytes handed to it filling outputs, each taken into the chain when full.
  class OutputsFilled final : public OutputStream {
   public:
    explicit OutputsFilled(ChunkedRestore& owner) : owner_(owner) {}
    ~OutputsFilled() override {
      if (output_ != nullptr) owner_.GiveBack(output_);
    }
    void Write(std::span<const std::uint8_t> bytes) override {
      while (!bytes.empty()) {
        if (output_ == nullptr) output_ = owner_.TakeFree();
        const std::size_t take = std::min(bytes.size(), Capacity() - filled_);
        std::memcpy(Bytes() + filled_, bytes.data(), take);
        filled_ += take;
        total_ += take;
        bytes = bytes.subspan(take);
        if (filled_ == Capacity()) Flush();
      }
    }
    // A buffer for the decoder to fill before it writes.
    std::span<std::uint8_t> Room() { return {scratch_.data(), scratch_.size()}; }
    void Flush() {
      if (output_ != nullptr && filled_ > 0) {
        owner_.TakeBytes(output_, filled_);
        output_ = nullptr;
        filled_ = 0;
      }
    }
    std::size_t Total() const { return total_; }

   private:
    std::size_t Capacity() const { return owner_.sizes_.most * sizeof(MarkedSymbol); }
    std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(output_->symbols.get()); }
    ChunkedRestore& owner_;
    Output* output_ = nullptr;
    std::size_t filled_ = 0;
    std::size_t total_ = 0;
    std::array<std::uint8_t, 1 << 16> scratch_;
  };

  // Decodes from the proven start by zlib's raw inflate with the window before it, to the first
  // block's end at or past bit `high`, writing as it goes: for blocks too large for a chunk's
  // output, or for the bytes a run holds.
  std::optional<Reached> DecodeByZlib(std::uint64_t high) {
    ++report_.largeBlocks;
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) throw std::bad_alloc();
    const std::unique_ptr<z_stream, int (*)(z_stream*)> owned(&stream, inflateEnd);
    const std::size_t known =
        static_cast<std::size_t>(std::min<std::uint64_t>(total_, kMarkWindowSize));
    if (known > 0) {
      inflateSetDictionary(&stream, window_.data() + kMarkWindowSize - known,
                           static_cast<uInt>(known));
    }
    std::uint64_t at = proven_ >> 3;
    const unsigned skip = static_cast<unsigned>(proven_ & 7);
    if (skip > 0) {
      const DataRun* run = RunAt(at);
      if (run == nullptr) return std::nullopt;
      inflatePrime(&stream, static_cast<int>(8 - skip),
                   run->bytes[static_cast<std::size_t>(at - run->first)] >> skip);
      ++at;
    }
    const std::uint64_t first = at;
    Output* output = TakeFree();
    const std::size_t room = sizes_.most * sizeof(MarkedSymbol);
    std::size_t filled = 0;
    // The bytes so far into the chain; with `more`, a fresh output for the next ones, else
    // the output given back where it holds none.
    const auto flush = [&](bool more) {
      if (filled > 0) {
        report_.largeBlockBytes += filled;
        TakeBytes(output, filled);
        output = more ? TakeFree() : nullptr;
        filled = 0;
      } else if (!more) {
        GiveBack(output);
        output = nullptr;
      }
    };
    const auto fail = [&]() -> std::optional<Reached> {
      if (output != nullptr) GiveBack(output);
      return std::nullopt;
    };
    for (;;) {
      const DataRun* run = RunAt(at);
      if (run == nullptr) return fail();
      const std::size_t local = static_cast<std::size_t>(at - run->first);
      stream.next_in = const_cast<std::uint8_t*>(run->bytes.data() + local);
      stream.avail_in =
          static_cast<uInt>(std::min<std::size_t>(run->bytes.size() - local, 1 << 20));
      stream.next_out = reinterpret_cast<std::uint8_t*>(output->symbols.get()) + filled;
      stream.avail_out = static_cast<uInt>(room - filled);
      const uInt inBefore = stream.avail_in;
      const uInt outBefore = stream.avail_out;
      const int code = inflate(&stream, Z_BLOCK);
      at += inBefore - stream.avail_in;
      filled += outBefore - stream.avail_out;
      if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) return fail();
      if (code == Z_BUF_ERROR && stream.avail_in > 0 && stream.avail_out > 0) return fail();
      if (code == Z_STREAM_END) {
        flush(false);
        proven_ = at * 8;
        return Reached::kFinal;
      }
      if ((stream.data_type & 128) != 0 && stream.total_in > 0 && at > first) {
        // data_type: the bits not yet used (below 64, which may be more than a byte's).
        const std::uint64_t bit = at * 8 - (stream.data_type & 63);
        if (bit >= high) {
          flush(false);
          proven_ = bit;
          return Reached::kMore;
        }
      }
      if (filled == room) flush(true);
    }
  }

  // Queues `output` to be resolved by the workers and written, and remembers its Adler-32's
  // place.
  void Queue(Output* output) {
    writer_.RaiseIfFailed();
    {
      std::lock_guard lock(orderMutex_);
      output->ready = false;
      order_.push_back(output);
    }
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      adlers_.push_back({1, output->produced});
      output->adler = &adlers_.back().adler;
      resolves_.push_back(output);
      wake = sleepingWorkers_ > 0;
    }
    workProgress_.fetch_add(1, std::memory_order_release);
    if (wake) work_.notify_one();
  }

  // After `output` is resolved: it and those after it that are resolved, up to one that is
  // not, go to the writer, in order.
  // One thread at a time hands them over, outside the lock (the writer's wake is a system
  // call), while the others only mark theirs.
  void Resolved(Output* output) {
    std::unique_lock lock(orderMutex_);
    output->ready = true;
    if (handing_) return;
    handing_ = true;
    std::vector<Output*> batch;
    for (;;) {
      while (!order_.empty() && order_.front()->ready) {
        batch.push_back(order_.front());
        order_.pop_front();
      }
      if (batch.empty()) break;
      lock.unlock();
      for (Output* next : batch) {
        try {
          writer_.Queue(Queued(this, next));
        } catch (...) {
          // An earlier write failed: the chain's thread hears of it from the writer itself.
        }
      }
      batch.clear();
      lock.lock();
    }
    handing_ = false;
    if (order_.empty() && finishing_) orderDone_.notify_all();
  }

  // A standing marked output, decoded from where the chain reached: its window is the chain's,
  // and the chain's window after it is resolved from its last 32 KiB.
  void TakeMarked(Output* output, std::size_t produced) {
    output->produced = produced;
    output->marked = true;
    output->window = window_;
    const std::size_t tail = std::min(produced, kMarkWindowSize);
    const std::size_t kept = kMarkWindowSize - tail;
    std::memmove(window_.data(), window_.data() + tail, kept);
    std::memcpy(window_.data() + kept, output->tail.data(), tail);
    const MarkedSymbol* last = output->symbols.get() + (produced - tail);
    for (std::size_t i = 0; i < output->tailMarks; ++i) {
      const std::size_t at = output->markAt[i];
      window_[kept + at] = output->window[last[at] - kFirstMark];
    }
    total_ += produced;
    Queue(output);
  }

  // Bytes decoded here by zlib, in `output`.
  void TakeBytes(Output* output, std::size_t produced) {
    output->produced = produced;
    output->marked = false;
    const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(output->symbols.get());
    if (produced >= kMarkWindowSize) {
      std::memcpy(window_.data(), bytes + produced - kMarkWindowSize, kMarkWindowSize);
    } else {
      std::memmove(window_.data(), window_.data() + produced, kMarkWindowSize - produced);
      std::memcpy(window_.data() + kMarkWindowSize - produced, bytes, produced);
    }
    total_ += produced;
    Queue(output);
  }

  // With the data's end at the proven bit: everything written, the trailer read and compared.
  std::optional<std::size_t> Finish() {
    {
      std::unique_lock lock(orderMutex_);
      finishing_ = true;
      // Every output handed to the writer: none left in order_, nor in a worker's hands.
      orderDone_.wait(lock, [&] { return order_.empty() && !handing_; });
    }
    writer_.Drain();
    const std::uint64_t trailerAt = (proven_ + 7) >> 3;
    std::uint8_t trailer[4];
    for (unsigned i = 0; i < 4; ++i) {
      const DataRun* run = RunAt(trailerAt + i);
      if (run == nullptr) return std::nullopt;
      trailer[i] = run->bytes[static_cast<std::size_t>(trailerAt + i - run->first)];
    }
    const std::uint32_t expected = (std::uint32_t{trailer[0]} << 24) |
                                   (std::uint32_t{trailer[1]} << 16) |
                                   (std::uint32_t{trailer[2]} << 8) | trailer[3];
    std::uint32_t adler = 1;
    {
      std::lock_guard lock(mutex_);
      for (const Sum& sum : adlers_) {
        adler = static_cast<std::uint32_t>(
            adler32_combine(adler, sum.adler, static_cast<z_off_t>(sum.length)));
      }
    }
    if (expected != adler) return std::nullopt;
    return static_cast<std::size_t>(totalRead_ - 2 - trailerAt - 4);
  }

  // A worker: replaces marks and sums outputs before anything else, and decodes chunks.
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto any = [&] { return stopping_ || !resolves_.empty() || decodeNext_ < released_; };
      while (!any()) {
        const std::uint64_t seen = workProgress_.load(std::memory_order_acquire);
        lock.unlock();
        const bool changed = SpinUntilChanged(workProgress_, seen);
        lock.lock();
        if (changed || any()) continue;
        ++sleepingWorkers_;
        work_.wait(lock, [&] { return any() || workProgress_.load() != seen; });
        --sleepingWorkers_;
      }
      if (!resolves_.empty()) {
        Output* output = resolves_.front();
        resolves_.pop_front();
        lock.unlock();
        Resolve(*output);
        Resolved(output);
        lock.lock();
        continue;
      }
      // Every output queued is resolved first: the writer may be waiting for one.
      if (stopping_) return;
      const std::uint64_t k = decodeNext_++;
      Chunk& chunk = chunks_[k % ahead_];
      // Released as done, and then maybe joined and its slot handed out again already.
      if (chunk.index != k || chunk.output == nullptr) continue;
      lock.unlock();
      DecodeChunk(k, chunk);
      lock.lock();
      chunk.decoded = true;
      const bool wake = k == joinNext_ && joinerSleeps_;
      joinerProgress_.fetch_add(1, std::memory_order_release);
      if (wake) joiner_.notify_one();
    }
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    workProgress_.fetch_add(1, std::memory_order_release);
    work_.notify_all();
  }

  void Resolve(Output& output) {
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(output.symbols.get());
    if (output.marked) ResolveMarks({output.symbols.get(), output.produced}, output.window, bytes);
    *output.adler = Adler32(1, {bytes, output.produced});
  }

  // Guesses chunk `k`'s start in its bytes and decodes it from there.
  void DecodeChunk(std::uint64_t k, Chunk& chunk) {
    const DataRun& run = *chunk.run;
    const std::span<const std::uint8_t> data(run.bytes.data(), run.bytes.size());
    const std::uint64_t low = (k * sizes_.input - run.first) * 8;
    const std::uint64_t high = low + sizes_.input * 8;
    if (k == 0) {
      DecodeFrom(chunk, data, 0, high);
      return;
    }
    const std::uint64_t to = std::min<std::uint64_t>(high, data.size() * 8);
    chunk.start = FindBlockStart(data, low, to);
    // A guess whose decode proves it false is replaced by the next one here, beside the
    // other chunks: compressed files stored inside the stream hold real deflate blocks that
    // decode for a while, then fail or end as a final block long before the data does.
    for (unsigned guess = 0; chunk.start; ++guess) {
      DecodeFrom(chunk, data, *chunk.start, high);
      if (guess == kMostGuesses || !DisprovedGuess(chunk.decode, run)) break;
      chunk.start = FindBlockStart(data, *chunk.start + 1, to);
    }
  }

  // Whether the decode from a guessed start shows that it is no block start of this stream:
  // zlib would refuse what follows, or it ends as a final block where more than a little of
  // the data follows (trailing bytes after a stream are seldom so many; where they are, the
  // join decodes that chunk again itself).
  static bool DisprovedGuess(const MarkedDecode& decode, const DataRun& run) {
    if (decode.end == MarkedDecode::End::kRefused) return true;
    return decode.end == MarkedDecode::End::kFinal &&
           (!run.last || run.bytes.size() * 8 - decode.endBit > kFewTrailingBits);
  }

  void DecodeFrom(Chunk& chunk, std::span<const std::uint8_t> data, std::uint64_t start,
                  std::uint64_t limit) {
    chunk.start = start;
    MarkedDecodeRequest request;
    request.data = data;
    request.startBit = start;
    request.limit = limit;
    request.softMost = sizes_.softMost;
    chunk.decode = DecodeMarked(request, {chunk.output->symbols.get(), sizes_.most});
    NoteTail(*chunk.output, chunk.decode.produced);
  }

  // The last 32 KiB of the first `produced` symbols of `output` as bytes, and where among
  // them the marks are.
  static void NoteTail(Output& output, std::size_t produced) {
    const std::size_t length = std::min<std::size_t>(produced, kMarkWindowSize);
    const MarkedSymbol* last = output.symbols.get() + (produced - length);
    std::size_t marks = 0;
    for (std::size_t i = 0; i < length; ++i) {
      const MarkedSymbol symbol = last[i];
      output.tail[i] = static_cast<std::uint8_t>(symbol);
      output.markAt[marks] = static_cast<std::uint16_t>(i);
      marks += symbol >= kFirstMark ? 1 : 0;
    }
    output.tailMarks = marks;
  }

  struct Sum {
    std::uint32_t adler;
    std::size_t length;
  };

  InputStream& source_;
  const InflateChunkSizes sizes_;
  ChunkedInflateReport& report_;
  const std::size_t runBytes_;
  const std::size_t ahead_;        // chunks handed out beyond the next one to join, and it
  const std::size_t mostOutputs_;  // outputs in flight: the chunks', the writer's, this thread's

  // This thread's own.
  std::deque<std::shared_ptr<DataRun>> runs_;  // from run number firstRun_ on
  std::uint64_t firstRun_ = 0;
  std::uint64_t runsRead_ = 0;
  std::shared_ptr<DataRun> lastRun_;
  std::vector<std::shared_ptr<DataRun>> spareRuns_;
  std::uint64_t totalRead_ = 0;
  std::uint64_t dataRead_ = 0;  // deflate data bytes read
  bool ended_ = false;
  std::uint64_t chunkCount_ = 0;  // once ended_
  std::uint64_t proven_ = 0;      // the chain's end: a proven block start, in bits of the data
  Window window_;                 // the last 32 KiB of the output so far, zeros before its start
  std::uint64_t total_ = 0;       // bytes in the chain
  std::optional<IsalInflater> isal_;

  // Shared, under mutex_.
  ThreadLock mutex_;
  ThreadCondition work_;    // for the workers: an output to resolve, a chunk, or the end
  ThreadCondition joiner_;  // for this thread: the next chunk decoded, an output given back
  unsigned sleepingWorkers_ = 0;
  bool joinerSleeps_ = false;
  // Counts of what the workers and this thread wait for, looked at while they spin.
  std::atomic<std::uint64_t> workProgress_{0};
  std::atomic<std::uint64_t> joinerProgress_{0};
  std::vector<std::unique_ptr<Output>> outputs_;
  std::vector<Output*> free_;
  std::vector<Chunk> chunks_;  // chunk k at k % ahead_
  std::uint64_t released_ = 0;
  std::uint64_t decodeNext_ = 0;
  std::uint64_t joinNext_ = 0;
  std::deque<Output*> resolves_;
  std::deque<Sum> adlers_;  // in the order written; elements stay put as more are added
  bool stopping_ = false;

  // The outputs queued and not yet handed to the writer, in order.
  ThreadLock orderMutex_;
  std::deque<Output*> order_;
  bool handing_ = false;    // a worker hands outputs to the writer
  bool finishing_ = false;  // this thread waits for order_ to empty
  ThreadCondition orderDone_;

  // Late: the workers stop (every output queued resolved) before the writer, and the writer
  // before the outputs go.
  ChainWriter writer_;
  std::optional<PooledThreads> workers_;
};

Queued::~Queued() {
  if (output != nullptr) owner->GiveBack(output);
}

std::span<const std::uint8_t> ReadyBytes(const Queued& queued) {
  return {reinterpret_cast<const std::uint8_t*>(queued.output->symbols.get()),
          queued.output->produced};
}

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
