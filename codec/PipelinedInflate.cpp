#include "codec/PipelinedInflate.h"

#include <optional>
#include <vector>

#include "codec/BackgroundWriter.h"
#include "codec/DeflateChecker.h"
#include "codec/Errors.h"
#include "codec/ZlibCoder.h"
#if ZLIBCOMPRESS_HAVE_ISAL
#include "codec/IsalInflate.h"
#endif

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
// dictionary" for a preset dictionary, once its identifier has arrived. Returns the window
// the header names, in bits.
int CheckHeader(Input& input) {
  const unsigned method = input.Take();
  const unsigned flags = input.Take();
  const int windowBits = static_cast<int>(method >> 4) + 8;
  if ((method * 256 + flags) % 31 != 0 || (method & 0x0F) != Z_DEFLATED || windowBits > 15) {
    throw EZDecompressionError(ZlibCodeText(Z_DATA_ERROR));
  }
  if ((flags & 0x20) != 0) {
    for (int i = 0; i < 4; ++i) input.Take();
    throw EZDecompressionError(ZlibCodeText(Z_NEED_DICT));
  }
  return windowBits;
}

// Decodes the deflate data with zlib, writing it to `writer`; `input` is left just after it.
void InflateWithZlib(Input& input, OutputStream& writer, std::size_t bufferSize) {
  // inflate set up for a zlib stream keeps its full 32 KiB window whatever smaller window a
  // header names, and so does this one: with the header's own window, a distance beyond it
  // would be refused or not depending on where an output buffer happened to end, and files
  // that every zlib tool restores would be refused here.
  InflateCoder coder(-MAX_WBITS);
  z_stream& stream = coder.Stream();
  std::vector<std::uint8_t> output(bufferSize);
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
  input.next = stream.next_in;
  input.available = stream.avail_in;
}

#if ZLIBCOMPRESS_HAVE_ISAL
// The same with ISA-L producing the bytes and DeflateChecker judging the data, so that the
// outcome is zlib's on every input. Where the two libraries disagree (ISA-L takes Huffman
// codes zlib refuses as incomplete; on a damaged stream it may refuse where zlib runs out of
// bytes, or wait for bytes where zlib has found the damage), the checker's verdict stands.
void InflateWithIsal(Input& input, OutputStream& writer, std::size_t bufferSize) {
  DeflateChecker checker;
  IsalInflater isal;
  std::vector<std::uint8_t> output(bufferSize);
  bool decoding = true;    // ISA-L has neither finished nor refused
  bool agreedEnd = false;  // ISA-L finished exactly where the checker found the end
  for (;;) {
    if (!input.Fill()) checker.Finish();  // raises: the data stops short
    const std::span<const std::uint8_t> bytes(input.next, input.available);
    const bool ended = checker.Follow(bytes);
    // ISA-L sees only the data, never the trailer after it.
    const std::size_t data = bytes.size() - (ended ? checker.UnusedBytes() : 0);
    if (decoding) {
      const IsalInflater::Outcome outcome = isal.Decode(bytes.first(data), output, writer);
      decoding = outcome == IsalInflater::Outcome::kMore;
      agreedEnd = ended && outcome == IsalInflater::Outcome::kEnd && isal.Unused() == 0;
    }
    input.next += data;
    input.available -= data;
    if (ended) {
      // Data zlib restores that ISA-L will not: seen on no stream so far, and the bytes
      // already written are not ISA-L's to keep. The file is refused rather than restored
      // wrongly; the source is untouched.
      if (!agreedEnd) throw EZDecompressionError(ZlibCodeText(Z_DATA_ERROR));
      return;
    }
  }
}
#endif

}  // namespace

bool IsalEngineBuilt() {
  return ZLIBCOMPRESS_HAVE_ISAL;
}

std::size_t PipelinedInflateStream(InputStream& source, OutputStream& destination,
                                   InflateWriting writing, std::size_t bufferSize,
                                   InflateEngine engine) {
  Input input{source, std::vector<std::uint8_t>(bufferSize)};
  const int windowBits = CheckHeader(input);
  const bool isal = IsalEngineBuilt() && engine == InflateEngine::kFastest && windowBits == 15;

  // The decoders see raw deflate data: the header is checked above and the checksum here.
  AdlerSink checked(destination);
  {
    std::optional<BackgroundWriter> background;
    if (writing == InflateWriting::kOnSecondThread) background.emplace(checked);
    OutputStream& writer = background ? static_cast<OutputStream&>(*background) : checked;
#if ZLIBCOMPRESS_HAVE_ISAL
    if (isal) {
      InflateWithIsal(input, writer, bufferSize);
    } else {
      InflateWithZlib(input, writer, bufferSize);
    }
#else
    InflateWithZlib(input, writer, bufferSize);
#endif
    if (background) background->Finish();
  }

  // What the decoder left unread starts with the Adler-32, most significant byte first.
  std::uint32_t expected = 0;
  for (int i = 0; i < 4; ++i) expected = (expected << 8) | input.Take();
  if (expected != checked.Adler()) throw EZDecompressionError(ZlibCodeText(Z_DATA_ERROR));
  return input.available;
}

}  // namespace codec
