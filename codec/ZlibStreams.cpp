#include "codec/ZlibStreams.h"

#include <vector>

#include "codec/Errors.h"
#include "codec/ZlibCoder.h"

namespace codec {

void DeflateStream(InputStream& source, OutputStream& destination, TZCompressionLevel level) {
  DeflateCoder coder(ZlibLevel(level), MAX_WBITS);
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
  z_stream& stream = coder.Stream();
  std::vector<std::uint8_t> input(bufferSize);
  std::vector<std::uint8_t> output(bufferSize);
  // More input only once inflate has stopped short of filling the output: having used up its
  // input, it may still hold output to give (the rest of a long match) and bits already
  // read. Asking the source first would judge a stream by where a read happened to end.
  bool wantsInput = true;
  for (;;) {
    if (stream.avail_in == 0 && wantsInput) {
      const std::size_t got = source.Read(input);
      // Input that stops before the stream's end is a damaged file, not a shorter original:
      // restoring the part would report a failure as success.
      if (got == 0) throw EZDecompressionError(kUnexpectedEndText);
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(got);
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const int code = inflate(&stream, Z_NO_FLUSH);
    wantsInput = stream.avail_out != 0;
    // Z_BUF_ERROR: no progress without more input, which is no failure.
    if (code == Z_BUF_ERROR) continue;
    // No dictionary is ever supplied, so a stream that asks for one cannot be restored.
    if (code == Z_NEED_DICT || code < 0) RaiseDecompressionError(code);
    destination.Write({output.data(), output.size() - stream.avail_out});
    if (code == Z_STREAM_END) return stream.avail_in;
  }
}

}  // namespace codec
