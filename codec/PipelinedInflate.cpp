#include "codec/PipelinedInflate.h"

#include <optional>
#include <vector>

#include "codec/BackgroundWriter.h"
#include "codec/Errors.h"
#include "codec/ZlibCoder.h"

namespace codec {
namespace {

// Passes bytes on to `target`, keeping the Adler-32 of all of them.
class AdlerSink final : public OutputStream {
 public:
  explicit AdlerSink(OutputStream& target) : target_(target) {}
  void Write(std::span<const std::uint8_t> bytes) override {
    adler_ = adler32(adler_, bytes.data(), static_cast<uInt>(bytes.size()));
    target_.Write(bytes);
  }
  std::uint32_t Adler() const { return static_cast<std::uint32_t>(adler_); }

 private:
  OutputStream& target_;
  uLong adler_ = adler32(0, nullptr, 0);
};

// The source in chunks, with the bytes not yet consumed.
struct Input {
  InputStream& source;
  std::vector<std::uint8_t> buffer;
  const std::uint8_t* next = nullptr;
  std::size_t available = 0;

  // Makes at least one unread byte available; false at the end of the source.
  bool Fill() {
    if (available > 0) return true;
    const std::size_t got = source.Read(buffer);
    next = buffer.data();
    available = got;
    return got > 0;
  }
  std::uint8_t Take() {
    if (!Fill()) throw EZDecompressionError(kUnexpectedEndText);
    --available;
    return *next++;
  }
};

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

std::size_t PipelinedInflateStream(InputStream& source, OutputStream& destination,
                                   InflateWriting writing, std::size_t bufferSize) {
  Input input{source, std::vector<std::uint8_t>(bufferSize)};
  CheckHeader(input);

  // Raw deflate: the header is checked above and the checksum on the writer's thread.
  // inflate set up for a zlib stream keeps its full 32 KiB window whatever smaller window a
  // header names, and so does this one: with the header's own window, a distance beyond it
  // would be refused or not depending on where an output buffer happened to end, and files
  // that every zlib tool restores would be refused here.
  InflateCoder coder(-MAX_WBITS);
  z_stream& stream = coder.Stream();

  AdlerSink checked(destination);
  std::vector<std::uint8_t> output(bufferSize);
  {
    std::optional<BackgroundWriter> background;
    if (writing == InflateWriting::kOnSecondThread) background.emplace(checked);
    OutputStream& writer = background ? static_cast<OutputStream&>(*background) : checked;
    stream.next_in = const_cast<std::uint8_t*>(input.next);
    stream.avail_in = static_cast<uInt>(input.available);
    // More input only once inflate has stopped short of filling the output, as InflateStream
    // does and for the same reason.
    bool wantsInput = true;
    for (int code = Z_OK; code != Z_STREAM_END;) {
      if (stream.avail_in == 0 && wantsInput) {
        input.available = 0;
        if (!input.Fill()) throw EZDecompressionError(kUnexpectedEndText);
        stream.next_in = const_cast<std::uint8_t*>(input.next);
        stream.avail_in = static_cast<uInt>(input.available);
      }
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      code = inflate(&stream, Z_NO_FLUSH);
      wantsInput = stream.avail_out != 0;
      if (code == Z_BUF_ERROR) continue;
      if (code < 0 || code == Z_NEED_DICT) RaiseDecompressionError(code);
      writer.Write({output.data(), output.size() - stream.avail_out});
    }
    if (background) background->Finish();
  }

  // What the decoder left unread starts with the Adler-32, most significant byte first.
  input.next = stream.next_in;
  input.available = stream.avail_in;
  std::uint32_t expected = 0;
  for (int i = 0; i < 4; ++i) expected = (expected << 8) | input.Take();
  if (expected != checked.Adler()) throw EZDecompressionError(ZlibCodeText(Z_DATA_ERROR));
  return input.available;
}

}  // namespace codec
