#include "codec/pipelines/ZlibStreams.h"

#include <vector>

#include "codec/engines/ZlibCoder.h"
#include "codec/pipelines/ZlibInflate.h"

namespace codec {

void DeflateStream(InputStream& source, OutputStream& destination, TZCompressionLevel level) {
  DeflateStream(source, destination, ExactZlibSettings{ZlibLevel(level)});
}

void DeflateStream(InputStream& source, OutputStream& destination,
                   const ExactZlibSettings& settings) {
  DeflateCoder coder(settings.level, settings.windowBits, settings.memLevel, settings.strategy);
  z_stream& stream = coder.Stream();
  // Only level 0's bytes depend on how the input comes: its stored blocks end where deflate's
  // input or room runs out. Whole blocks of input at a time (a multiple of the largest stored
  // block), room for all they make, and Z_FINISH with the last of them cut the blocks as
  // compress2() does, handed everything at once.
  constexpr std::size_t kLargestStored = 65535;
  std::vector<std::uint8_t> input(kInputChunkSize / kLargestStored * kLargestStored);
  std::vector<std::uint8_t> next(input.size());
  std::vector<std::uint8_t> output(deflateBound(&stream, input.size()));
  const auto fill = [&source](std::vector<std::uint8_t>& chunk) {
    std::size_t got = 0;
    while (got < chunk.size()) {
      const std::size_t n = source.Read({chunk.data() + got, chunk.size() - got});
      if (n == 0) break;
      got += n;
    }
    return got;
  };
  std::size_t got = fill(input);
  for (int flush = Z_NO_FLUSH; flush != Z_FINISH;) {
    // The chunk after this one is read first: deflate must hear Z_FINISH with the last bytes.
    const std::size_t following = got == input.size() ? fill(next) : 0;
    flush = following == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(got);
    do {
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      const int code = deflate(&stream, flush);
      // Z_BUF_ERROR only says no progress was possible in this call; it is not a failure.
      if (code < 0 && code != Z_BUF_ERROR) RaiseCompressionError(code);
      destination.Write({output.data(), output.size() - stream.avail_out});
    } while (stream.avail_out == 0);
    input.swap(next);
    got = following;
  }
}

std::size_t InflateStream(InputStream& source, OutputStream& destination, std::size_t bufferSize) {
  InflateCoder coder(MAX_WBITS);
  ChunkedInput input(source, bufferSize);
  InflateToEnd(coder, input, ScratchBuffer(bufferSize).Bytes(), destination);
  return input.Unused().size();
}

}  // namespace codec
