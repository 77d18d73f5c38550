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
#if ZLIBCOMPRESS_HAVE_ISAL
    adler_ = IsalAdler32(adler_, bytes);  // the same sum, in a quarter of zlib's time
#else
    adler_ =
        static_cast<std::uint32_t>(adler32(adler_, bytes.data(), static_cast<uInt>(bytes.size())));
#endif
    target_.Write(bytes);
  }
  std::uint32_t Adler() const {
    return adler_;
  }

 private:
  OutputStream& target_;
  std::uint32_t adler_ = 1;  // the Adler-32 of nothing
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
// Passes the bytes it is given to a DeflateChecker until the data's end, and ignores the rest.
class CheckedData final : public OutputStream {
 public:
  // Raises the checker's "data error".
  void Write(std::span<const std::uint8_t> bytes) override {
    if (end_) return;
    given_ += bytes.size();
    if (checker_.Follow(bytes)) end_ = given_ - checker_.UnusedBytes();
  }
  // No more bytes: raises "unexpected end of data" unless the end was found.
  void Finish() const { checker_.Finish(); }
  // Where the data ends, counted from its start, once the checker has found it.
  std::optional<std::uint64_t> End() const { return end_; }

 private:
  DeflateChecker checker_;
  std::uint64_t given_ = 0;
  std::optional<std::uint64_t> end_;
};

// The same with ISA-L producing the bytes and DeflateChecker judging the data, so that the
// outcome is zlib's on every input. Where the two libraries disagree (ISA-L takes Huffman
// codes zlib refuses as incomplete; on a damaged stream it may refuse where zlib runs out of
// bytes, or wait for bytes where zlib has found the damage), the checker's verdict stands.
// The checker runs as `writing` says, on a second thread by default: it takes longer than
// ISA-L's decoding, which here shares its thread with the checksum and the writing.
void InflateWithIsal(Input& input, OutputStream& writer, std::size_t bufferSize,
                     InflateWriting writing) {
  CheckedData checked;
  std::optional<BackgroundWriter> background;
  if (writing == InflateWriting::kOnSecondThread) background.emplace(checked);
  OutputStream& checker = background ? static_cast<OutputStream&>(*background) : checked;

  IsalInflater isal;
  std::vector<std::uint8_t> output(bufferSize);
  std::uint64_t offset = 0;  // of the input's next byte, from the data's start
  while (input.Fill()) {
    const std::span<const std::uint8_t> bytes(input.next, input.available);
    checker.Write(bytes);
    const IsalInflater::Outcome outcome = isal.Decode(bytes, output, writer);
    if (outcome == IsalInflater::Outcome::kEnd) {
      const std::size_t used = bytes.size() - isal.Unused();
      if (background) background->Finish();  // the checker has every byte up to ISA-L's end
      if (checked.End() == offset + used) {
        input.next += used;
        input.available -= used;
        return;
      }
    }
    offset += bytes.size();
    input.available = 0;
    if (outcome != IsalInflater::Outcome::kMore) break;
  }

  // ISA-L refused, ran out of bytes, or ended elsewhere than zlib would: the checker alone
  // goes on to its verdict, which raises.
  if (background) background->Finish();
  while (!checked.End() && input.Fill()) {
    checked.Write({input.next, input.available});
    input.available = 0;
  }
  checked.Finish();
  // Data zlib restores that ISA-L will not, or ends elsewhere: seen on no stream so far, and
  // the bytes already written are not zlib's. The file is refused rather than restored
  // wrongly; the source is untouched.
  throw EZDecompressionError(ZlibCodeText(Z_DATA_ERROR));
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
#if ZLIBCOMPRESS_HAVE_ISAL
  if (isal) InflateWithIsal(input, checked, bufferSize, writing);
#endif
  if (!isal) {
    std::optional<BackgroundWriter> background;
    if (writing == InflateWriting::kOnSecondThread) background.emplace(checked);
    OutputStream& writer = background ? static_cast<OutputStream&>(*background) : checked;
    InflateWithZlib(input, writer, bufferSize);
    if (background) background->Finish();
  }

  // What the decoder left unread starts with the Adler-32, most significant byte first.
  std::uint32_t expected = 0;
  for (int i = 0; i < 4; ++i) expected = (expected << 8) | input.Take();
  if (expected != checked.Adler()) throw EZDecompressionError(ZlibCodeText(Z_DATA_ERROR));
  return input.available;
}

}  // namespace codec
