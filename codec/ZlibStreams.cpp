#include "codec/ZlibStreams.h"

#include <zlib.h>

#include <vector>

#include "codec/Errors.h"

namespace codec {
namespace {

// Buffer sizes: large enough that zlib's per-call overhead and the system calls vanish in the
// coding time, small enough that memory stays flat whatever the file's size.
constexpr std::size_t kInputChunk = 256 * 1024;
constexpr std::size_t kOutputChunk = 256 * 1024;

// Releases a coder on every path; `end` is deflateEnd or inflateEnd.
class TCoderGuard {
 public:
  TCoderGuard(z_stream& stream, int (*end)(z_streamp)) : stream_(stream), end_(end) {}
  ~TCoderGuard() { end_(&stream_); }
  TCoderGuard(const TCoderGuard&) = delete;
  TCoderGuard& operator=(const TCoderGuard&) = delete;

 private:
  z_stream& stream_;
  int (*end_)(z_streamp);
};

// zlib reports memory exhaustion as Z_MEM_ERROR; the user reads the same "Out of memory" as
// for any other allocation that fails.
template <typename Error>
[[noreturn]] void RaiseZlibError(int code) {
  if (code == Z_MEM_ERROR) throw EOutOfMemory(kOutOfMemoryText);
  throw Error(ZlibCodeText(code));
}

}  // namespace

void DeflateStream(TInputStream& source, TOutputStream& destination, TZCompressionLevel level) {
  z_stream stream{};
  const int init = deflateInit(&stream, ZlibLevel(level));
  if (init != Z_OK) RaiseZlibError<EZCompressionError>(init);
  TCoderGuard guard(stream, deflateEnd);

  std::vector<std::uint8_t> input(kInputChunk);
  std::vector<std::uint8_t> output(kOutputChunk);
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const std::size_t got = source.Read(input);
    flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(got);
    int code;
    do {
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      code = deflate(&stream, flush);
      // Z_BUF_ERROR only says no progress was possible in this call; it is not a failure.
      if (code < 0 && code != Z_BUF_ERROR) RaiseZlibError<EZCompressionError>(code);
      destination.Write({output.data(), output.size() - stream.avail_out});
    } while (stream.avail_out == 0);
  }
}

std::size_t InflateStream(TInputStream& source, TOutputStream& destination) {
  z_stream stream{};
  const int init = inflateInit(&stream);
  if (init != Z_OK) RaiseZlibError<EZDecompressionError>(init);
  TCoderGuard guard(stream, inflateEnd);

  std::vector<std::uint8_t> input(kInputChunk);
  std::vector<std::uint8_t> output(kOutputChunk);
  for (;;) {
    if (stream.avail_in == 0) {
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
    // No dictionary is ever supplied, so a stream that asks for one cannot be restored.
    if (code == Z_NEED_DICT || code < 0) RaiseZlibError<EZDecompressionError>(code);
    destination.Write({output.data(), output.size() - stream.avail_out});
    if (code == Z_STREAM_END) return stream.avail_in;
  }
}

}  // namespace codec
