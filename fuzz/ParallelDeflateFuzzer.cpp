// Arbitrary bytes through the compressors, with the coder, the level, the number of workers
// and the piece size taken from the input's first four bytes, so that cuts fall everywhere:
// inside the first 32 KiB, on a piece's last byte, with pieces smaller than the window. The
// coders: the parallel one with either engine (libdeflate's pieces joined, or zlib's primed
// with the window), and the stored blocks of level 0. The result must be one valid zlib
// stream with the level's header and the right Adler-32, and both zlib's own inflate and our
// decoder must give every byte back exactly.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "codec/Errors.h"
#include "codec/FileCodec.h"
#include "codec/engines/LibdeflatePiece.h"
#include "codec/pipelines/ParallelDeflate.h"
#include "codec/pipelines/StoredDeflate.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  // Each level of the levels' table with libdeflate, then each with zlib, then the stored
  // blocks (under the header of the level that stores).
  constexpr unsigned kLevelCount = std::size(codec::kCompressionLevels);
  const unsigned coder = data[0] % (2 * kLevelCount + 1);
  const bool stored = coder == 2 * kLevelCount;
  const codec::CompressionLevelRow& row =
      stored ? *std::find_if(std::begin(codec::kCompressionLevels),
                             std::end(codec::kCompressionLevels),
                             [](const auto& r) { return r.engine == codec::LevelEngine::kStored; })
             : codec::kCompressionLevels[coder % kLevelCount];
  const unsigned threads = 1 + data[1] % 4;
  // At least 256 bytes a piece: smaller ones only repeat the same cuts at a higher cost.
  const std::size_t pieceSize = 256 + (static_cast<std::size_t>(data[2]) << 8 | data[3]) % 16384;
  const std::vector<std::uint8_t> plain(data + 4, data + size);

  codec::MemoryStream source(plain), compressed;
  if (stored) {
    codec::StoredDeflateStream(source, compressed);
  } else {
    const codec::DeflateEngine engine = coder < kLevelCount && codec::LibdeflateEngineBuilt()
                                            ? codec::DeflateEngine::kLibdeflate
                                            : codec::DeflateEngine::kZlib;
    codec::ParallelDeflateStream(source, compressed, row.level, threads, pieceSize, engine);
    // The workers reading their own pieces write the very same bytes, and the bytes read
    // reach the whole input.
    codec::MemoryStream positional;
    std::int64_t read = -1;
    codec::ParallelDeflateAt(codec::BytesAt(plain), positional, row.level, threads, pieceSize,
                             engine, [&read](std::int64_t done) {
                               Check(done > read);
                               read = done;
                             });
    Check(positional.Bytes() == compressed.Bytes());
    Check(read == static_cast<std::int64_t>(plain.size()));
  }
  const std::vector<std::uint8_t>& stream = compressed.Bytes();

  Check(stream.size() >= 6 && stream[0] == 0x78 && stream[1] == row.headerFlags);
  const uLong adler =
      adler32(adler32(0, nullptr, 0), plain.data(), static_cast<uInt>(plain.size()));
  const std::size_t end = stream.size();
  Check((static_cast<uLong>(stream[end - 4]) << 24 | static_cast<uLong>(stream[end - 3]) << 16 |
         static_cast<uLong>(stream[end - 2]) << 8 | stream[end - 1]) == adler);

  // zlib's inflate: exactly the input back, and the whole stream used, nothing after it.
  std::vector<std::uint8_t> restored(plain.size() + 1);
  uLongf restoredSize = restored.size();
  uLong streamSize = stream.size();
  Check(uncompress2(restored.data(), &restoredSize, stream.data(), &streamSize) == Z_OK);
  Check(streamSize == stream.size());
  restored.resize(restoredSize);
  Check(restored == plain);

  // Ours: the same, and it stops exactly at the stream's end.
  codec::MemoryStream again(stream), ours;
  codec::UncompressStream(again, ours);
  Check(ours.Bytes() == plain);
  Check(again.Position() == compressed.Size());
  return 0;
}
