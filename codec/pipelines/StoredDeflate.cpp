// Stored blocks are copying, not coding: all the time goes to reading the source and writing
// the result. So the calling thread reads each block straight into its place in a chunk of
// output, behind its five-byte header, and a BackgroundWriter writes whole chunks on a second
// thread: reading and writing overlap on two cores, and no byte is copied between them.
#include "codec/pipelines/StoredDeflate.h"

#include <optional>

#include "codec/format/Adler32.h"
#include "codec/format/ZlibFrame.h"
#include "codec/pipelines/BackgroundWriter.h"

namespace codec {
namespace {

// The most a stored block holds: its length is a 16-bit field.
constexpr std::size_t kMaxStoredBlock = 65535;
constexpr std::size_t kBlockHeaderSize = 5;
// Blocks a chunk holds: 8, half a MiB, so that a write still moves a lot at once while the
// chunks stay few. Memory touched for the first time is dear (see the piece size in
// FileCodec.cpp): four chunks of 16 blocks cost about 15 ms more of CPU than three of 8, for
// no gain in the writes.
constexpr std::size_t kChunkBlocks = 8;
// Room for the blocks, the stream's two header bytes in the first chunk and its four trailer
// bytes in the last one.
constexpr std::size_t kChunkSize = 2 + kChunkBlocks * (kBlockHeaderSize + kMaxStoredBlock) + 4;
// Chunks in memory at once: one being written, one being read into, and one that waits, full,
// for the read that tells whether its last block is the final one.
constexpr std::size_t kChunks = 3;

// Fills `into` from `source` as far as the source goes; returns how many bytes. A source may
// hand over less than asked, and block boundaries must not depend on that.
std::size_t ReadBlock(InputStream& source, std::span<std::uint8_t> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    const std::size_t n = source.Read(into.subspan(got));
    if (n == 0) break;
    got += n;
  }
  return got;
}

// BFINAL, BTYPE 00 and the padding to the byte, then LEN and NLEN, least significant byte
// first.
void WriteBlockHeader(std::uint8_t* header, std::size_t length, bool final) {
  header[0] = final ? 1 : 0;
  header[1] = static_cast<std::uint8_t>(length);
  header[2] = static_cast<std::uint8_t>(length >> 8);
  header[3] = static_cast<std::uint8_t>(~length);
  header[4] = static_cast<std::uint8_t>(~length >> 8);
}

}  // namespace

void StoredDeflateStream(InputStream& source, OutputStream& destination) {
  BackgroundWriter writer(destination, kChunkSize, kChunks);
  BackgroundWriter::Chunk chunk = writer.Take();
  for (const std::uint8_t byte : ZlibHeaderBytes(Z_NO_COMPRESSION))
    chunk.bytes[chunk.used++] = byte;
  std::size_t blocks = 0;  // in `chunk`
  std::uint32_t adler = 1;
  // A full block is the last one only if the source has nothing after it, which only the
  // next read tells: its header, and the chunk that holds it, wait for that read.
  std::uint8_t* fullBlockHeader = nullptr;
  std::optional<BackgroundWriter::Chunk> held;
  for (;;) {
    if (blocks == kChunkBlocks) {
      held = std::move(chunk);
      chunk = writer.Take();
      blocks = 0;
    }
    std::uint8_t* const header = chunk.bytes.get() + chunk.used;
    const std::size_t length = ReadBlock(source, {header + kBlockHeaderSize, kMaxStoredBlock});
    if (length == 0 && fullBlockHeader != nullptr) {
      *fullBlockHeader = 1;
      break;
    }
    // A block the source could not fill is the last one; so is the empty block of an empty
    // source.
    const bool final = length < kMaxStoredBlock;
    WriteBlockHeader(header, length, final);
    adler = Adler32(adler, {header + kBlockHeaderSize, length});
    chunk.used += kBlockHeaderSize + length;
    ++blocks;
    if (held) {
      writer.Queue(std::move(*held));
      held.reset();
    }
    if (final) break;
    fullBlockHeader = header;
  }
  for (const std::uint8_t byte : AdlerTrailerBytes(adler)) chunk.bytes[chunk.used++] = byte;
  if (held) writer.Queue(std::move(*held));
  writer.Queue(std::move(chunk));
  writer.Finish();
}

}  // namespace codec
