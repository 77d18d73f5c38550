// Arbitrary bytes through the compressors, with the coder, the level, the number of workers
// and the piece size taken from the input's first four bytes, so that cuts fall everywhere:
// inside the first 32 KiB, on a piece's last byte, with pieces smaller than the window. The
// coders: the parallel one with either engine (libdeflate's pieces joined, or zlib's primed
// with the window), and the stored blocks of level 0. The result must be one valid zlib
// stream with the level's header and the right Adler-32, and both zlib's own inflate and our
// decoder must give every byte back exactly.
#include <zlib.h>

#include <cstdint>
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
  static constexpr codec::TZCompressionLevel kLevels[] = {
      codec::TZCompressionLevel::zcNone, codec::TZCompressionLevel::zcFastest,
      codec::TZCompressionLevel::zcDefault, codec::TZCompressionLevel::zcMax};
  static constexpr std::uint8_t kLevelFlags[] = {0x01, 0x01, 0x9C, 0xDA};
  // 0-3: the levels with libdeflate, 4-7: with zlib, 8: the stored blocks.
  const unsigned coder = data[0] % 9;
  const unsigned level = coder == 8 ? 0 : coder % 4;
  const unsigned threads = 1 + data[1] % 4;
  // At least 256 bytes a piece: smaller ones only repeat the same cuts at a higher cost.
  const std::size_t pieceSize = 256 + (static_cast<std::size_t>(data[2]) << 8 | data[3]) % 16384;
  const std::vector<std::uint8_t> plain(data + 4, data + size);

  codec::MemoryStream source(plain), compressed;
  if (coder == 8) {
    codec::StoredDeflateStream(source, compressed);
  } else {
    codec::ParallelDeflateStream(source, compressed, kLevels[level], threads, pieceSize,
                                 coder < 4 && codec::LibdeflateEngineBuilt()
                                     ? codec::DeflateEngine::kLibdeflate
                                     : codec::DeflateEngine::kZlib);
  }
  const std::vector<std::uint8_t>& stream = compressed.Bytes();

  Check(stream.size() >= 6 && stream[0] == 0x78 && stream[1] == kLevelFlags[level]);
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
