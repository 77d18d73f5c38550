// Arbitrary bytes scanned for zlib streams: no crash nor sanitizer report on any input; the
// scan cut into small pieces on several threads finds what one scan from the first byte
// finds; and the streams it finds are those of zlib's inflate tried at every offset, each
// stream it restores whole skipped. The input's size picks the pieces' size and whether broken
// streams are kept too, so that the seeds (streams whole, cut and damaged) stay as they are.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/format/ZlibScan.h"
#include "codec/pipelines/ParallelScan.h"

namespace {

struct Found {
  std::int64_t offset;
  std::int64_t end;
  bool whole;
  std::int64_t restored;
  bool operator==(const Found&) const = default;
};

void Require(bool holds) {
  if (!holds) std::abort();
}

// zlib at every offset: where each stream it restores whole starts and ends, and its bytes.
std::vector<Found> EveryOffsetTried(const std::uint8_t* data, std::size_t size) {
  std::vector<Found> streams;
  z_stream stream{};
  inflateInit(&stream);
  std::vector<std::uint8_t> out(1 << 16);
  for (std::size_t offset = 0; offset < size;) {
    inflateReset(&stream);
    stream.next_in = const_cast<Bytef*>(data + offset);
    stream.avail_in = static_cast<uInt>(size - offset);
    std::int64_t restored = 0;
    int code = Z_OK;
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      code = inflate(&stream, Z_NO_FLUSH);
      restored += static_cast<std::int64_t>(out.size() - stream.avail_out);
    } while (code == Z_OK);
    if (code == Z_STREAM_END) {
      const std::size_t end = size - stream.avail_in;
      streams.push_back({static_cast<std::int64_t>(offset), static_cast<std::int64_t>(end), true,
                         restored});
      offset = end;
    } else {
      ++offset;
    }
  }
  inflateEnd(&stream);
  return streams;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool keepBroken = size % 2 != 0;
  const std::int64_t pieceSize = std::int64_t{16} << (size / 2 % 8);
  const codec::BytesAt input({data, size});

  std::vector<Found> once;
  codec::ZlibStreamJudge judge(input);
  codec::ScanZlibStreams(input, 0, input.Size(), keepBroken, judge,
                         [&](codec::ZlibStreamFacts&& facts) {
                           once.push_back({facts.offset, facts.End(), facts.Whole(),
                                           facts.restored});
                         });
  std::vector<Found> inPieces;
  codec::ScanForZlibStreams(
      input, keepBroken, 3,
      [&](const codec::ZlibStreamFacts& facts) {
        inPieces.push_back({facts.offset, facts.End(), facts.Whole(), facts.restored});
      },
      nullptr, pieceSize);
  Require(inPieces == once);

  std::vector<Found> whole;
  for (const Found& found : once) {
    if (found.whole) whole.push_back(found);
  }
  Require(whole == EveryOffsetTried(data, size));
  return 0;
}
