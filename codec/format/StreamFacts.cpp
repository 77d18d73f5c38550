#include "codec/format/StreamFacts.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/Errors.h"
#include "codec/engines/ZlibCoder.h"
#include "codec/pipelines/ZlibInflate.h"

namespace codec {

const char* StreamKindName(StreamKind kind) {
  switch (kind) {
    case StreamKind::kZlib:
      return "zlib";
    case StreamKind::kGzip:
      return "gzip";
    case StreamKind::kZip:
      return "zip";
    case StreamKind::kRawDeflate:
      return "raw-deflate";
    case StreamKind::kEmpty:
      return "empty";
    case StreamKind::kUnknown:
      break;
  }
  return "unknown";
}

const char* LevelHintName(LevelHint hint) {
  switch (hint) {
    case LevelHint::kFastest:
      return "fastest";
    case LevelHint::kFast:
      return "fast";
    case LevelHint::kDefault:
      return "default";
    case LevelHint::kMax:
      break;
  }
  return "max";
}

std::string StreamDamage::Verdict() const {
  return cut ? kUnexpectedEndText : ZlibCodeText(Z_DATA_ERROR);
}

std::size_t SpanInput::Read(std::span<std::uint8_t> into) {
  const std::size_t count = std::min(into.size(), bytes_.size() - position_);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), count, into.begin());
  position_ += count;
  return count;
}

namespace {

// The input from the examined offset on: its first chunk kept, so that data found to be of no
// kind is judged as raw deflate from its first byte without reading it again.
class ExaminedInput {
 public:
  ExaminedInput(InputStream& input, std::int64_t start) : input_(input), start_(start) {
    first_.resize(kInputChunkSize);
    first_.resize(ReadFull(first_));
  }

  std::span<const std::uint8_t> First() const { return first_; }
  std::int64_t Start() const { return start_; }
  // Whether every byte after the first chunk is still unread.
  bool OnlyFirstChunkRead() const { return !readPastFirst_; }

  // Hands out the input from the start in chunks: the first one from memory, then the rest
  // from the source into `buffer`. An empty span at the end.
  std::span<const std::uint8_t> Next(std::vector<std::uint8_t>& buffer, bool& firstGiven) {
    if (!firstGiven) {
      firstGiven = true;
      return first_;
    }
    readPastFirst_ = true;
    buffer.resize(kInputChunkSize);
    return {buffer.data(), input_.Read(buffer)};
  }

 private:
  std::size_t ReadFull(std::span<std::uint8_t> into) {
    std::size_t total = 0;
    while (total < into.size()) {
      const std::size_t count = input_.Read(into.subspan(total));
      if (count == 0) break;
      total += count;
    }
    return total;
  }

  InputStream& input_;
  std::int64_t start_;
  std::vector<std::uint8_t> first_;
  bool readPastFirst_ = false;
};

// What zlib's inflate made of the data.
struct DecodeOutcome {
  bool ended = false;  // reached the stream's end (a wrong checksum included, see damage)
  std::int64_t end = 0;
  std::int64_t restored = 0;
  std::optional<StreamDamage> damage;
  // The last four bytes zlib took: the Adler-32 of a zlib stream that ended.
  std::array<std::uint8_t, 4> lastBytes{};
};

// An inflate state kept aside (inflateCopy), released on every path.
class InflateCheckpoint {
 public:
  InflateCheckpoint() = default;
  ~InflateCheckpoint() { Clear(); }
  InflateCheckpoint(const InflateCheckpoint&) = delete;
  InflateCheckpoint& operator=(const InflateCheckpoint&) = delete;

  void Take(z_stream& from) {
    Clear();
    const int code = inflateCopy(&stream_, &from);
    if (code != Z_OK) RaiseDecompressionError(code);
    held_ = true;
  }
  z_stream& Stream() { return stream_; }

 private:
  void Clear() {
    if (held_) inflateEnd(&stream_);
    held_ = false;
  }
  z_stream stream_{};
  bool held_ = false;
};

// Runs inflate on `stream` over `bytes`, until they are used up, the stream ends or zlib
// fails; adds the bytes produced to `produced`. Returns zlib's last code (Z_BUF_ERROR, no
// progress without more input, counts as Z_OK).
int InflateChunk(z_stream& stream, std::span<const std::uint8_t> bytes,
                 std::span<std::uint8_t> output, std::int64_t& produced) {
  stream.next_in = const_cast<std::uint8_t*>(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  for (;;) {
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    int code = inflate(&stream, Z_NO_FLUSH);
    produced += static_cast<std::int64_t>(output.size() - stream.avail_out);
    if (code == Z_BUF_ERROR) code = Z_OK;
    if (code != Z_OK) return code;
    // Out of input with room left in the output: inflate has given all it can.
    if (stream.avail_in == 0 && stream.avail_out != 0) return Z_OK;
  }
}

// Decodes the examined data with zlib's inflate set up with `windowBits` (15: zlib, 31: gzip,
// -15: raw deflate), from its first byte, and finds where it ends or breaks. Each chunk's
// starting state is kept, so that the bytes restored before a failing byte are counted by
// running that state up to it.
DecodeOutcome Decode(ExaminedInput& input, int windowBits, std::int64_t size) {
  InflateCoder coder(windowBits);
  z_stream& stream = coder.Stream();
  ScratchBuffer output(kOutputChunkSize);
  std::vector<std::uint8_t> buffer;
  bool firstGiven = false;
  DecodeOutcome outcome;
  std::int64_t position = input.Start();
  std::int64_t produced = 0;
  InflateCheckpoint checkpoint;
  const auto keepLastBytes = [&](std::span<const std::uint8_t> taken) {
    for (const std::uint8_t byte : taken.last(std::min<std::size_t>(taken.size(), 4))) {
      std::copy(outcome.lastBytes.begin() + 1, outcome.lastBytes.end(), outcome.lastBytes.begin());
      outcome.lastBytes.back() = byte;
    }
  };
  for (;;) {
    const std::span<const std::uint8_t> chunk = input.Next(buffer, firstGiven);
    if (chunk.empty()) {
      outcome.damage = StreamDamage{.at = size, .restored = produced, .cut = true};
      return outcome;
    }
    checkpoint.Take(stream);
    const std::int64_t producedBefore = produced;
    const int code = InflateChunk(stream, chunk, output.Bytes(), produced);
    const std::size_t taken = chunk.size() - stream.avail_in;
    keepLastBytes(chunk.first(taken));
    if (code == Z_STREAM_END) {
      outcome.ended = true;
      outcome.end = position + static_cast<std::int64_t>(taken);
      outcome.restored = produced;
      return outcome;
    }
    if (code == Z_DATA_ERROR) {
      // zlib takes a byte only once it needs its bits, so the failing byte is the last it took.
      const std::size_t failing = taken == 0 ? 0 : taken - 1;
      StreamDamage damage{.at = position + static_cast<std::int64_t>(failing)};
      const char* message = stream.msg == nullptr ? "" : stream.msg;
      const bool badData = std::strcmp(message, "incorrect data check") == 0;
      const bool badLength = std::strcmp(message, "incorrect length check") == 0;
      const bool gzip = windowBits > MAX_WBITS;
      damage.badChecksum = badData || badLength;
      if (gzip) damage.check = badData ? "CRC-32" : "ISIZE";
      std::int64_t before = producedBefore;
      InflateChunk(checkpoint.Stream(), chunk.first(failing), output.Bytes(), before);
      damage.restored = before;
      if (damage.badChecksum) {
        outcome.ended = true;
        // zlib stops at a gzip member's wrong CRC-32 before its ISIZE, still the member's.
        const std::int64_t unread = gzip && badData ? 4 : 0;
        outcome.end = std::min(size, damage.at + 1 + unread);
        outcome.restored = produced;
      }
      outcome.damage = damage;
      return outcome;
    }
    if (code != Z_OK) RaiseDecompressionError(code);
    position += static_cast<std::int64_t>(chunk.size());
  }
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// A zlib header as zlib's inflate takes it: the check adds up, the method is deflate, the
// window at most 32 KiB.
std::optional<ZlibHeaderFacts> ReadZlibHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const unsigned method = bytes[0];
  const unsigned flags = bytes[1];
  if ((method * 256 + flags) % 31 != 0 || (method & 0x0F) != Z_DEFLATED || (method >> 4) > 7) {
    return std::nullopt;
  }
  ZlibHeaderFacts header;
  header.bytes = {bytes[0], bytes[1]};
  header.windowBits = static_cast<int>(method >> 4) + 8;
  header.levelHint = static_cast<LevelHint>(flags >> 6);
  header.needsDictionary = (flags & 0x20) != 0;
  if (header.needsDictionary && bytes.size() >= 6) {
    header.dictionary = (std::uint32_t{bytes[2]} << 24) | (std::uint32_t{bytes[3]} << 16) |
                        (std::uint32_t{bytes[4]} << 8) | bytes[5];
  }
  return header;
}

void TakeDecode(StreamFacts& facts, const DecodeOutcome& outcome) {
  facts.damage = outcome.damage;
  if (!outcome.ended) return;
  facts.end = outcome.end;
  facts.compressed = outcome.end - facts.start;
  facts.restored = outcome.restored;
  facts.trailing = facts.size - outcome.end;
}

}  // namespace

StreamFacts ExamineStream(InputStream& source, std::int64_t size, std::int64_t offset) {
  StreamFacts facts;
  facts.start = offset;
  facts.size = size;
  ExaminedInput input(source, offset);
  const std::span<const std::uint8_t> first = input.First();
  if (first.empty()) {
    facts.kind = StreamKind::kEmpty;
    return facts;
  }
  if (StartsWith(first, {'P', 'K', 3, 4}) || StartsWith(first, {'P', 'K', 5, 6}) ||
      StartsWith(first, {'P', 'K', 7, 8})) {
    facts.kind = StreamKind::kZip;
    return facts;
  }
  if (StartsWith(first, {0x1F, 0x8B})) {
    facts.kind = StreamKind::kGzip;
    TakeDecode(facts, Decode(input, 16 + 15, size));
    return facts;
  }
  if (const std::optional<ZlibHeaderFacts> header = ReadZlibHeader(first)) {
    if (header->needsDictionary) {
      facts.kind = StreamKind::kZlib;
      facts.header = header;
      return facts;
    }
    const DecodeOutcome outcome = Decode(input, 15, size);
    // Two bytes whose check adds up by chance ("(S" begins a text one time in about 500, as
    // the header of a 1 KiB window): unless it names the 32 KiB window every common
    // compressor writes, a header whose data breaks within its first bytes (text decodes as a
    // few fixed-code symbols at most) is taken for no header.
    constexpr std::int64_t kFirstBytes = 64;
    const bool header32K = header->windowBits == 15;
    const bool breaksAtOnce =
        outcome.damage && !outcome.damage->cut && outcome.damage->at < offset + kFirstBytes;
    if (header32K || !breaksAtOnce) {
      facts.kind = StreamKind::kZlib;
      facts.header = header;
      TakeDecode(facts, outcome);
      if (outcome.ended) {
        const auto& b = outcome.lastBytes;
        facts.adler32 = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                        (std::uint32_t{b[2]} << 8) | b[3];
        facts.adler32Ok = !(outcome.damage && outcome.damage->badChecksum);
      }
      return facts;
    }
  }
  if (input.OnlyFirstChunkRead()) {
    const DecodeOutcome outcome = Decode(input, -15, size);
    if (outcome.ended && !outcome.damage && outcome.restored > 0) {
      facts.kind = StreamKind::kRawDeflate;
      TakeDecode(facts, outcome);
      return facts;
    }
  }
  facts.kind = StreamKind::kUnknown;
  return facts;
}

StreamFacts ExamineStream(std::span<const std::uint8_t> bytes, std::int64_t offset) {
  const std::size_t from =
      static_cast<std::size_t>(std::clamp<std::int64_t>(offset, 0, bytes.size()));
  SpanInput input(bytes.subspan(from));
  return ExamineStream(input, static_cast<std::int64_t>(bytes.size()), offset);
}

StreamFacts ExamineFile(const FileName& name, std::int64_t offset) {
  SourceFile file(name);
  ScratchBuffer skip(kInputChunkSize);
  for (std::int64_t left = std::min(offset, file.Size()); left > 0;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(left, skip.Bytes().size()));
    const std::size_t count = file.Read(skip.Bytes().first(want));
    if (count == 0) break;
    left -= static_cast<std::int64_t>(count);
  }
  return ExamineStream(file, file.Size(), offset);
}

}  // namespace codec
