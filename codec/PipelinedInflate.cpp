#include "codec/PipelinedInflate.h"

#include <zlib.h>

#include <exception>
#include <vector>

#include "codec/BackgroundWriter.h"
#include "codec/Errors.h"

namespace codec {
namespace {

constexpr std::size_t kInputChunk = 256 * 1024;

// Passes bytes on to `target`, keeping the Adler-32 of all of them.
class TAdlerSink final : public TOutputStream {
 public:
  explicit TAdlerSink(TOutputStream& target) : target_(target) {}
  void Write(std::span<const std::uint8_t> bytes) override {
    adler_ = adler32(adler_, bytes.data(), static_cast<uInt>(bytes.size()));
    target_.Write(bytes);
  }
  std::uint32_t Adler() const { return static_cast<std::uint32_t>(adler_); }

 private:
  TOutputStream& target_;
  uLong adler_ = adler32(0, nullptr, 0);
};

// The input side: the source in chunks, with the bytes not yet consumed. C++ exceptions must
// not cross zlib's C frames, so the call-backs keep them and the caller rethrows.
struct Input {
  TInputStream& source;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kInputChunk);
  const std::uint8_t* next = nullptr;
  std::size_t available = 0;
  bool ended = false;
  std::exception_ptr failure{};

  // Makes at least one unread byte available; false at the end of the source.
  bool Fill() {
    if (available > 0) return true;
    const std::size_t got = source.Read(buffer);
    next = buffer.data();
    available = got;
    ended = got == 0;
    return got > 0;
  }
  std::uint8_t Take() {
    if (!Fill()) throw EZDecompressionError(kUnexpectedEndText);
    --available;
    return *next++;
  }
};

struct Output {
  TOutputStream& sink;
  std::exception_ptr failure{};
};

unsigned PullInput(void* descriptor, z_const unsigned char** data) {
  auto& input = *static_cast<Input*>(descriptor);
  try {
    if (!input.Fill()) return 0;
  } catch (...) {
    input.failure = std::current_exception();
    return 0;
  }
  *data = const_cast<unsigned char*>(input.next);
  const auto count = static_cast<unsigned>(input.available);
  input.available = 0;
  return count;
}

int PushOutput(void* descriptor, unsigned char* data, unsigned length) {
  auto& output = *static_cast<Output*>(descriptor);
  try {
    output.sink.Write({data, length});
  } catch (...) {
    output.failure = std::current_exception();
    return 1;
  }
  return 0;
}

// The checks inflate makes on a zlib header, with its outcome: "data error" for a header
// that does not add up, a method other than deflate or a window above 32 KiB; "need
// dictionary" for a preset dictionary, once its identifier has arrived.
void CheckHeader(Input& input) {
  const unsigned method = input.Take();
  const unsigned flags = input.Take();
  if ((method * 256 + flags) % 31 != 0 || (method & 0x0F) != Z_DEFLATED || (method >> 4) + 8 > 15) {
    throw EZDecompressionError(ZlibCodeText(Z_DATA_ERROR));
  }
  if ((flags & 0x20) != 0) {
    for (int i = 0; i < 4; ++i) input.Take();
    throw EZDecompressionError(ZlibCodeText(Z_NEED_DICT));
  }
}

}  // namespace

std::size_t PipelinedInflateStream(TInputStream& source, TOutputStream& destination) {
  Input input{source};
  CheckHeader(input);

  z_stream stream{};
  std::vector<unsigned char> window(32 * 1024);
  const int init = inflateBackInit(&stream, 15, window.data());
  if (init == Z_MEM_ERROR) throw EOutOfMemory(kOutOfMemoryText);
  if (init != Z_OK) throw EZDecompressionError(ZlibCodeText(init));
  struct End {
    z_stream& s;
    ~End() { inflateBackEnd(&s); }
  } end{stream};

  TAdlerSink checked(destination);
  std::uint32_t adler = 0;
  {
    TBackgroundWriter writer(checked);
    Output output{writer};
    stream.next_in = const_cast<unsigned char*>(input.next);
    stream.avail_in = static_cast<uInt>(input.available);
    input.available = 0;
    const int code = inflateBack(&stream, PullInput, &input, PushOutput, &output);
    if (input.failure) std::rethrow_exception(input.failure);
    if (output.failure) std::rethrow_exception(output.failure);
    if (code == Z_MEM_ERROR) throw EOutOfMemory(kOutOfMemoryText);
    // The call-back decoder reports input that ran out as a buffer error.
    if (code == Z_BUF_ERROR && input.ended) throw EZDecompressionError(kUnexpectedEndText);
    if (code != Z_STREAM_END) throw EZDecompressionError(ZlibCodeText(code));
    writer.Finish();
    adler = checked.Adler();
  }

  // What the decoder left unread starts with the Adler-32, most significant byte first.
  input.next = stream.next_in;
  input.available = stream.avail_in;
  std::uint32_t expected = 0;
  for (int i = 0; i < 4; ++i) expected = (expected << 8) | input.Take();
  if (expected != adler) throw EZDecompressionError(ZlibCodeText(Z_DATA_ERROR));
  return input.available;
}

}  // namespace codec
