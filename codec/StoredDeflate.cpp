#include "codec/StoredDeflate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/Adler32.h"

namespace codec {
namespace {

// The most a stored block holds: its length is a 16-bit field.
constexpr std::size_t kMaxStoredBlock = 65535;
// Source bytes read at once: whole blocks, about 1 MiB, so that a read and a write each move
// a megabyte.
constexpr std::size_t kChunkSize = 16 * kMaxStoredBlock;
constexpr std::size_t kBlockHeaderSize = 5;

// Fills `chunk` with up to kChunkSize bytes of `source`, as far as the source goes; returns
// how many. A source may hand over less than asked, and block boundaries must not depend on
// that. The buffer grows as the bytes come, so that a small source costs a small buffer.
std::size_t ReadChunk(InputStream& source, std::vector<std::uint8_t>& chunk) {
  std::size_t got = 0;
  for (;;) {
    if (got == chunk.size()) {
      if (got == kChunkSize) break;
      chunk.resize(std::clamp<std::size_t>(2 * got, kMaxStoredBlock, kChunkSize));
    }
    const std::size_t n = source.Read({chunk.data() + got, chunk.size() - got});
    if (n == 0) break;
    got += n;
  }
  return got;
}

}  // namespace

void StoredDeflateStream(InputStream& source, OutputStream& destination) {
  const std::uint8_t header[] = {0x78, 0x01};
  destination.Write(header);

  std::vector<std::uint8_t> current, following, output;
  std::uint32_t adler = 1;
  std::size_t length = ReadChunk(source, current);
  // Reading one chunk ahead tells whether the current one holds the last block.
  for (;;) {
    const std::size_t followingLength = length < kChunkSize ? 0 : ReadChunk(source, following);
    const bool last = followingLength == 0;
    adler = Adler32(adler, {current.data(), length});
    output.resize(length + (length / kMaxStoredBlock + 1) * kBlockHeaderSize);
    std::uint8_t* out = output.data();
    std::size_t at = 0;
    do {
      const std::size_t block = std::min(kMaxStoredBlock, length - at);
      const bool final = last && at + block == length;
      // BFINAL, BTYPE 00 and the padding to the byte, then LEN and NLEN, least significant
      // byte first.
      out[0] = final ? 1 : 0;
      out[1] = static_cast<std::uint8_t>(block);
      out[2] = static_cast<std::uint8_t>(block >> 8);
      out[3] = static_cast<std::uint8_t>(~block);
      out[4] = static_cast<std::uint8_t>(~block >> 8);
      std::memcpy(out + kBlockHeaderSize, current.data() + at, block);
      out += kBlockHeaderSize + block;
      at += block;
    } while (at < length);
    destination.Write({output.data(), static_cast<std::size_t>(out - output.data())});
    if (last) break;
    current.swap(following);
    length = followingLength;
  }
  const std::uint8_t trailer[] = {
      static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
      static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
  destination.Write(trailer);
}

}  // namespace codec
