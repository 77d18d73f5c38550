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
  std::vector<std::uint8_t> input(kInputChunkSize);
  std::vector<std::uint8_t> output(kOutputChunkSize);
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const std::size_t got = source.Read(input);
    flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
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
  }
}

std::size_t InflateStream(InputStream& source, OutputStream& destination, std::size_t bufferSize) {
  InflateCoder coder(MAX_WBITS);
  ChunkedInput input(source, bufferSize);
  InflateToEnd(coder, input, ScratchBuffer(bufferSize).Bytes(), destination);
  return input.Unused().size();
}

}  // namespace codec
