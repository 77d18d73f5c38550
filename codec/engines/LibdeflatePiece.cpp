// Joining pieces that libdeflate compressed on their own into one deflate stream.
//
// libdeflate compresses whole buffers: it has no streaming, no flush and no preset
// dictionary, and its data always ends with a final block (BFINAL set), padded with zero bits
// to the byte. One zlib stream needs every piece but the last to end as zlib's sync flush
// ends instead: no final block, and the data stopping on a byte boundary, so that the next
// piece's data can start at the following byte. So, for every piece but the last:
//
//   1. FindDeflateEnds() follows the piece's data block by block and tells where the header of
//      the final block starts and where the data ends. Only a decoder knows either: Huffman
//      coded blocks carry no length. It skips the codes without producing the bytes (see
//      DeflateEnds.cpp): on the bench corpus 0.10 s of CPU beside 0.75 s for libdeflate to
//      compress it at level 6, where zlib's inflate with Z_BLOCK took 0.18 s.
//   2. BFINAL, the first bit of that header, is cleared: the block is an ordinary one now.
//   3. An empty stored block follows, as in a sync flush: three zero bits (not final, stored)
//      after the data's end, zero bits to the byte's end, then LEN 00 00 and NLEN FF FF.
//      libdeflate's padding is zero bits already, so when the three bits fit in the last
//      byte only the four length bytes are added; otherwise a zero byte comes before them.
//
// Each piece is compressed with no history, so its matches never reach into the piece before
// it: the data is valid after anything. That costs the matches a shared window would have
// found across the cut, which is why the pieces are no smaller (see FileCodec.cpp).
#include "codec/engines/LibdeflatePiece.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "codec/Errors.h"
#include "codec/format/DeflateEnds.h"
#include "codec/platform/ThreadSync.h"

namespace codec {
namespace {

// At most a zero byte and the empty stored block's lengths.
constexpr std::size_t kJoinBytes = 5;

[[noreturn]] void NotDeflateData() {
  throw EZCompressionError(ZlibFailure(Z_DATA_ERROR));
}

// libdeflate's compressor takes 650 KiB at the levels above 1, which fresh memory pays for in
// page faults. Compressors a coder is done with are kept here for the next coders, so that
// many compressions in a row (the fuzzer makes thousands a second) set them up once.
class CompressorPool {
 public:
  ~CompressorPool() {
    for (const auto& [level, compressor] : kept_) libdeflate_free_compressor(compressor);
  }

  libdeflate_compressor* Take(int level) {
    {
      std::lock_guard lock(mutex_);
      const auto found = std::find_if(kept_.begin(), kept_.end(),
                                      [level](const auto& kept) { return kept.first == level; });
      if (found != kept_.end()) {
        libdeflate_compressor* const compressor = found->second;
        kept_.erase(found);
        return compressor;
      }
    }
    libdeflate_compressor* const compressor = libdeflate_alloc_compressor(level);
    if (compressor == nullptr) throw std::bad_alloc();
    return compressor;
  }

  void Give(int level, libdeflate_compressor* compressor) {
    {
      std::lock_guard lock(mutex_);
      const auto sameLevel = std::count_if(
          kept_.begin(), kept_.end(), [level](const auto& kept) { return kept.first == level; });
      if (static_cast<std::size_t>(sameLevel) < kKeptPerLevel) {
        kept_.emplace_back(level, compressor);
        return;
      }
    }
    libdeflate_free_compressor(compressor);
  }

 private:
  // As many as a few workers use at once, for each level, so that commands at different
  // levels do not free each other's (the fuzzer mixes all four); memory between commands
  // stays small: at most 2.6 MiB a level, and the program uses two levels.
  static constexpr std::size_t kKeptPerLevel = 4;
  ThreadLock mutex_;
  std::vector<std::pair<int, libdeflate_compressor*>> kept_;
};

CompressorPool& Pool() {
  static CompressorPool pool;
  return pool;
}

}  // namespace

bool LibdeflateEngineBuilt() {
  return true;
}

std::uint32_t LibdeflateAdler32(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
  return libdeflate_adler32(adler, bytes.data(), bytes.size());
}

// The rows' libdeflateLevel (CompressionLevel.h), on the 78 MB bench corpus in 2 MiB pieces,
// against zlib's 29,327,216 bytes at level 6 and 29,258,640 at level 9 (one core, MB/s of CPU
// time):
//   libdeflate 5: 29,398,789 at 94 MB/s     libdeflate 7: 29,222,836 at 66 MB/s
//   libdeflate 6: 29,278,950 at 83 MB/s     libdeflate 9: 29,157,948 at 26 MB/s
// Level 6 is the fastest one as small as zlib's default, level 7 the fastest one as small as
// zlib's best; both keep that in 1 MiB pieces too (29,298,169 and 29,241,575).
// The numbered levels, on the same corpus in 1 MiB pieces against zlib's one pass (seconds of
// one core): zlib 1-3 31,472,328 / 30,927,637 / 30,593,755 bytes, libdeflate 1 30,500,652
// (0.31 s against zlib 1's 0.58 s) for 1 and 2, 2 30,098,935 for 3 (1 passes it by too little:
// text of a small vocabulary turns it round); zlib 4 29,837,511, libdeflate 3 29,849,206
// (larger), 4 29,615,354; zlib 5 29,452,764, libdeflate 5 29,406,178; zlib 7 and 8 29,273,858
// and 29,249,814, libdeflate 7 29,232,229. The program's joined pieces stay below zlib at every
// level on the corpus (30,500,984 at 1, 30,099,264 at 3, 29,406,509 at 5, 29,232,564 at 8).
int LibdeflateLevel(TZCompressionLevel level) {
  return LevelRow(level).libdeflateLevel;
}

LibdeflatePieceCoder::LibdeflatePieceCoder(TZCompressionLevel level)
    : level_(LibdeflateLevel(level)), compressor_(Pool().Take(level_)) {}

LibdeflatePieceCoder::~LibdeflatePieceCoder() {
  Pool().Give(level_, compressor_);
}

std::size_t LibdeflatePieceCoder::Bound(std::size_t size) const {
  return libdeflate_deflate_compress_bound(compressor_, size) + kJoinBytes;
}

std::size_t LibdeflatePieceCoder::Compress(std::span<const std::uint8_t> input, bool last,
                                           std::span<std::uint8_t> output) {
  if (input.empty()) {
    // For nothing, libdeflate writes an empty stored block; zlib writes a fixed Huffman block
    // holding only the end code, three bytes shorter, and that is what an empty file has
    // always compressed to.
    if (!last) return 0;
    output[0] = 0x03;
    output[1] = 0x00;
    return 2;
  }
  std::size_t size = libdeflate_deflate_compress(compressor_, input.data(), input.size(),
                                                 output.data(), output.size() - kJoinBytes);
  // The bound promises room; 0 would mean it did not fit.
  if (size == 0) throw EZCompressionError(ZlibFailure(Z_BUF_ERROR));
  if (last) return size;

  const DeflateEnds ends = FindDeflateEnds(output.first(size));
  // libdeflate writes nothing after the data but its padding.
  if ((ends.end + 7) / 8 != size) NotDeflateData();
  output[ends.finalHeader / 8] &= static_cast<std::uint8_t>(~(1u << (ends.finalHeader % 8)));
  // Bits of the last byte that the data takes, 1 to 8.
  const std::uint64_t taken = ends.end - 8 * (size - 1);
  if (taken + 3 > 8) output[size++] = 0x00;
  for (const std::uint8_t byte : {0x00, 0x00, 0xFF, 0xFF}) output[size++] = byte;
  return size;
}

}  // namespace codec
