#include "codec/format/ZlibScan.h"

#include <algorithm>
#include <bit>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/Errors.h"
#include "codec/format/Adler32.h"
#include "codec/format/DeflateFormat.h"

namespace codec {
namespace {

using namespace deflate_format;

// A broken candidate taking at least this much data before its break is a real stream that
// was damaged: random bytes read as a fixed-code block meet an impossible distance, a code
// that means nothing or an end of block within a few hundred bits, and a block after it
// seldom parses at all.
constexpr std::int64_t kBrokenEvidenceBytes = 1024;
// A located break is looked for one byte at a time from this far before where the fast pass
// saw it: zlib's fast loop reads at most eight bytes ahead of the symbol it judges.
constexpr std::int64_t kLocateMargin = 64;
// How much of a file one scan step reads, beside the lookahead, and what a decode reads at a
// time once past the bytes it was handed, and produces at a time: small, since each worker's
// buffers are fresh pages to touch (dear on some machines: 12 us a page) for a scan that
// takes milliseconds per core, and larger ones saved nothing measurable in system calls.
constexpr std::size_t kScanChunk = 256 * 1024;
constexpr std::size_t kDecodeChunk = 64 * 1024;
// How far back a distance reaches at most: past this much, a preset dictionary's bytes stand
// before the data.
constexpr std::uint64_t kLongestDistance = 32768;

std::uint32_t BigEndian32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

// The first offset from `from` up to `to` at which a zlib header starts whose second byte lies
// before `end`; `to` when none does. Eight bytes at a time: in most bytes the low four bits
// are not 8 or the top bit is set, which one subtraction finds for the eight together.
const std::uint8_t* FindHeader(const std::uint8_t* from, const std::uint8_t* to,
                               const std::uint8_t* end) {
  constexpr std::uint64_t kMask = 0x8F8F8F8F8F8F8F8Full;
  constexpr std::uint64_t kMethod = 0x0808080808080808ull;
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  const std::uint8_t* p = from;
#if defined(__SSE2__)
  // Sixteen at a time where the processor has SSE2 (every x86-64): one compare finds them.
  const __m128i mask = _mm_set1_epi8(static_cast<char>(0x8F));
  const __m128i method = _mm_set1_epi8(0x08);
  for (; p + 16 <= to && p + 17 <= end; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto matches = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, mask), method)));
    while (matches != 0) {
      const std::uint8_t* at = p + std::countr_zero(matches);
      if (IsZlibHeader(at[0], at[1])) return at;
      matches &= matches - 1;
    }
  }
#endif
  for (; p + 8 <= to && p + 9 <= end; p += 8) {
    const std::uint64_t differs = (LoadBits(p) & kMask) ^ kMethod;
    // A byte that matches becomes 0 and sets its top bit here; a borrow may mark a byte above
    // it too, which the exact check below then refuses.
    std::uint64_t matches = (differs - kOnes) & ~differs & kHighs;
    while (matches != 0) {
      const std::uint8_t* at = p + (std::countr_zero(matches) >> 3);
      if (IsZlibHeader(at[0], at[1])) return at;
      matches &= matches - 1;
    }
  }
  for (; p < to; ++p) {
    if (p + 1 < end && IsZlibHeader(p[0], p[1])) return p;
  }
  return to;
}

}  // namespace

StreamFacts AsStreamFacts(const ZlibStreamFacts& facts, std::int64_t size) {
  StreamFacts out;
  out.kind = StreamKind::kZlib;
  out.start = facts.offset;
  out.size = size;
  ZlibHeaderFacts& header = out.header.emplace();
  header.bytes = facts.header;
  header.windowBits = facts.WindowBits();
  header.levelHint = facts.Hint();
  header.needsDictionary = facts.dictionary.has_value();
  header.dictionary = facts.dictionary;
  if (facts.dictionary) return out;
  out.damage = facts.damage;
  if (facts.adler32) {
    out.adler32 = facts.adler32;
    out.adler32Ok = facts.adlerOk;
    out.end = facts.End();
    out.compressed = facts.compressed;
    out.restored = facts.restored;
    out.trailing = size - facts.End();
  }
  return out;
}

ZlibStreamJudge::ZlibStreamJudge(const PositionalInput& input)
    : input_(input), inflater_(-MAX_WBITS) {
  OutOfMemoryAsError([&] {
    inputBuffer_.resize(kDecodeChunk);
    outputBuffer_.resize(kDecodeChunk);
  });
}

ZlibStreamJudge::FirstBlock ZlibStreamJudge::JudgeFirstBlock(std::span<const std::uint8_t> data) {
  const auto peek = [&](std::uint64_t position) {
    return LoadBits(data, static_cast<std::size_t>(position >> 3)) >> (position & 7);
  };
  const auto low = [](std::uint64_t bits, unsigned count) {
    return static_cast<unsigned>(bits & ((std::uint64_t{1} << count) - 1));
  };
  const std::uint64_t header = peek(0);
  switch ((header >> 1) & 3) {
    case 0: {
      // LEN and NLEN follow on the next byte boundary, the 3 header bits being the first.
      const std::uint64_t lengths = peek(8);
      return low(lengths, 16) == (low(lengths >> 16, 16) ^ 0xFFFF) ? FirstBlock::kStored
                                                                   : FirstBlock::kRefused;
    }
    case 1:
      return FirstBlock::kFixed;
    case 2:
      break;
    default:
      return FirstBlock::kRefused;
  }
  // A dynamic block's codes, checked as zlib's inflate checks them (as DeflateChecker does for
  // the whole data): most random bytes give an incomplete or over-subscribed code-length code.
  const unsigned literalCount = 257 + low(header >> 3, 5);
  const unsigned distanceCount = 1 + low(header >> 8, 5);
  const unsigned codeLengthCount = 4 + low(header >> 13, 4);
  if (literalCount > kLiteralSymbols || distanceCount > kDistanceSymbols) {
    return FirstBlock::kRefused;
  }
  std::uint64_t position = 17;
  std::uint8_t codeLengthLengths[19] = {};
  const std::uint64_t lengthBits = peek(position);
  for (unsigned i = 0; i < codeLengthCount; ++i) {
    codeLengthLengths[kCodeLengthOrder[i]] =
        static_cast<std::uint8_t>(low(lengthBits >> (3 * i), 3));
  }
  position += 3 * codeLengthCount;
  if (!codeLengths_.Build(codeLengthLengths, HuffmanTable::Kind::kCodeLengths)) {
    return FirstBlock::kRefused;
  }
  std::uint8_t lengths[kLiteralSymbols + kDistanceSymbols];
  const unsigned total = literalCount + distanceCount;
  for (unsigned have = 0; have < total;) {
    const std::uint64_t bits = peek(position);
    const HuffmanTable::Entry code = codeLengths_.Find(bits);
    if (code.symbol == HuffmanTable::kNoSymbol) return FirstBlock::kRefused;
    if (code.symbol < 16) {
      lengths[have++] = static_cast<std::uint8_t>(code.symbol);
      position += code.length;
      continue;
    }
    const LengthRun run = RunOf(code.symbol);
    const unsigned repeat = run.shortest + low(bits >> code.length, run.extraBits);
    position += code.length + run.extraBits;
    if (run.repeatsPrevious && have == 0) return FirstBlock::kRefused;
    if (have + repeat > total) return FirstBlock::kRefused;
    std::fill_n(lengths + have, repeat, run.repeatsPrevious ? lengths[have - 1] : 0);
    have += repeat;
  }
  if (lengths[kEndOfBlock] == 0 ||
      !literals_.Build({lengths, literalCount}, HuffmanTable::Kind::kLiterals) ||
      !distances_.Build({lengths + literalCount, distanceCount}, HuffmanTable::Kind::kDistances)) {
    return FirstBlock::kRefused;
  }
  return FirstBlock::kDynamic;
}

void ZlibStreamJudge::Decode(ZlibStreamFacts& facts, std::int64_t dataOffset,
                             std::span<const std::uint8_t> ahead, bool locate) {
  z_stream& stream = inflater_.Stream();
  inflateReset(&stream);
  stream.avail_in = 0;
  facts.restored = 0;
  facts.damage.reset();
  facts.adler32.reset();
  facts.adlerOk = false;
  const std::int64_t size = input_.Size();
  // Bytes at hand, from the file offset `chunkAt` on; zlib has been given them up to `fedTo`.
  std::span<const std::uint8_t> chunk = ahead;
  std::int64_t chunkAt = dataOffset;
  std::int64_t fedTo = dataOffset;
  // From here on zlib gets one byte per call, so that the call that fails names the byte.
  std::int64_t oneByOneFrom = std::numeric_limits<std::int64_t>::max();
  if (locate && facts.compressed > 0) {
    oneByOneFrom = std::max(dataOffset, facts.offset + facts.compressed - kLocateMargin);
  }
  std::uint32_t adler = 1;
  const auto damaged = [&](std::int64_t at, bool cut) {
    facts.damage = StreamDamage{at, facts.restored, cut, false};
    facts.compressed = at - facts.offset;
  };
  bool wantsInput = true;
  for (;;) {
    if (stream.avail_in == 0 && wantsInput) {
      if (fedTo == chunkAt + static_cast<std::int64_t>(chunk.size())) {
        const std::size_t got = input_.ReadAt(fedTo, inputBuffer_);
        if (got == 0) return damaged(size, true);
        chunk = {inputBuffer_.data(), got};
        chunkAt = fedTo;
      }
      std::int64_t give = chunkAt + static_cast<std::int64_t>(chunk.size()) - fedTo;
      if (fedTo >= oneByOneFrom) {
        give = 1;
      } else {
        give = std::min(give, oneByOneFrom - fedTo);
      }
      give = std::min<std::int64_t>(give, 1 << 30);
      stream.next_in = const_cast<std::uint8_t*>(chunk.data() + (fedTo - chunkAt));
      stream.avail_in = static_cast<uInt>(give);
      fedTo += give;
    }
    stream.next_out = outputBuffer_.data();
    stream.avail_out = static_cast<uInt>(outputBuffer_.size());
    const int code = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = outputBuffer_.size() - stream.avail_out;
    adler = Adler32(adler, {outputBuffer_.data(), produced});
    facts.restored += static_cast<std::int64_t>(produced);
    wantsInput = stream.avail_out != 0;
    if (code == Z_STREAM_END) break;
    if (code == Z_OK || code == Z_BUF_ERROR) continue;
    if (code == Z_MEM_ERROR) RaiseDecompressionError(code);
    // The byte that made zlib fail: the last one given when they go one by one; otherwise
    // about there, behind what zlib left unread.
    return damaged(fedTo - 1 - static_cast<std::int64_t>(stream.avail_in), false);
  }
  const std::int64_t dataEnd = fedTo - static_cast<std::int64_t>(stream.avail_in);
  std::uint8_t trailer[4];
  if (input_.ReadAt(dataEnd, trailer) < 4) return damaged(size, true);
  facts.adler32 = BigEndian32(trailer);
  facts.adlerOk = *facts.adler32 == adler;
  facts.compressed = dataEnd + 4 - facts.offset;
  if (!facts.adlerOk) facts.damage = StreamDamage{dataEnd + 3, facts.restored, false, true};
}

void ZlibStreamJudge::FollowWithoutDictionary(ZlibStreamFacts& facts, std::int64_t dataOffset) {
  facts.compressed = 0;
  // The dictionary's bytes stand before the data: any distance may reach into them.
  DeflateChecker checker(kLongestDistance);
  // Most candidates are refused within their first bytes: the reads start small.
  for (std::int64_t at = dataOffset, read = 4096;;
       read = std::min<std::int64_t>(2 * read, kDecodeChunk)) {
    const std::size_t got =
        input_.ReadAt(at, {inputBuffer_.data(), static_cast<std::size_t>(read)});
    if (got == 0) return;
    at += static_cast<std::int64_t>(got);
    const DeflateChecker::Verdict verdict = checker.Follow({inputBuffer_.data(), got});
    if (verdict == DeflateChecker::Verdict::kRefused) return;
    if (verdict == DeflateChecker::Verdict::kMore) continue;
    const std::int64_t dataEnd = at - static_cast<std::int64_t>(checker.UnusedBytes());
    std::uint8_t trailer[4];
    if (input_.ReadAt(dataEnd, trailer) < 4) return;
    facts.adler32 = BigEndian32(trailer);
    facts.compressed = dataEnd + 4 - facts.offset;
    return;
  }
}

std::optional<ZlibStreamFacts> ZlibStreamJudge::Judge(std::int64_t offset,
                                                      std::span<const std::uint8_t> ahead,
                                                      bool keepBroken) {
  if (ahead.size() < 2 || !IsZlibHeader(ahead[0], ahead[1])) return std::nullopt;
  ZlibStreamFacts facts;
  facts.offset = offset;
  facts.header = {ahead[0], ahead[1]};
  std::size_t headerSize = 2;
  if ((ahead[1] & 0x20) != 0) {
    if (ahead.size() < 6) return std::nullopt;
    facts.dictionary = BigEndian32(ahead.data() + 2);
    headerSize = 6;
  }
  const std::span<const std::uint8_t> data = ahead.subspan(headerSize);
  const std::int64_t dataOffset = offset + static_cast<std::int64_t>(headerSize);
  const FirstBlock first = JudgeFirstBlock(data);
  if (first == FirstBlock::kRefused) return std::nullopt;
  if (facts.dictionary) {
    if (!keepBroken) return std::nullopt;
    // Four bytes before a whole stream, FDICT and an "identifier" make the stream's own data
    // look like this one's: the stream is what is there.
    if (IsZlibHeader(ahead[4], ahead[5])) {
      ZlibStreamFacts inner;
      inner.offset = offset + 4;
      Decode(inner, offset + 6, ahead.subspan(6), false);
      if (inner.Whole()) return std::nullopt;
    }
    FollowWithoutDictionary(facts, dataOffset);
    // Without the dictionary no distance can be refused, and bytes of text read as fixed
    // codes then go on for kibibytes: only a first block of valid codes, or of stored bytes
    // whose lengths check, marks a real stream.
    if (facts.compressed == 0 || first == FirstBlock::kFixed) return std::nullopt;
    return facts;
  }
  Decode(facts, dataOffset, data, false);
  if (facts.Whole()) return facts;
  if (!keepBroken) return std::nullopt;
  if (first != FirstBlock::kDynamic && facts.compressed < kBrokenEvidenceBytes) {
    return std::nullopt;
  }
  if (!facts.damage->cut && !facts.damage->badChecksum) Decode(facts, dataOffset, data, true);
  return facts;
}

std::optional<ZlibStreamFacts> ZlibStreamJudge::JudgeAt(std::int64_t offset) {
  std::uint8_t ahead[6];
  const std::size_t got = input_.ReadAt(offset, ahead);
  if (got < 2 || !IsZlibHeader(ahead[0], ahead[1])) return std::nullopt;
  ZlibStreamFacts facts;
  facts.offset = offset;
  facts.header = {ahead[0], ahead[1]};
  if ((ahead[1] & 0x20) != 0) {
    if (got < 6) {
      facts.damage = StreamDamage{input_.Size(), 0, true, false};
      facts.compressed = input_.Size() - offset;
      return facts;
    }
    facts.dictionary = BigEndian32(ahead + 2);
    FollowWithoutDictionary(facts, offset + 6);
    return facts;
  }
  Decode(facts, offset + 2, {}, false);
  if (facts.damage && !facts.damage->cut && !facts.damage->badChecksum) {
    Decode(facts, offset + 2, {}, true);
  }
  return facts;
}

std::int64_t ScanZlibStreams(const PositionalInput& input, std::int64_t from, std::int64_t to,
                             bool keepBroken, ZlibStreamJudge& judge,
                             const std::function<void(ZlibStreamFacts&&)>& found,
                             const std::function<bool(std::int64_t)>& keepGoing) {
  to = std::min(to, input.Size());
  std::vector<std::uint8_t>& buffer = judge.ScanBuffer();
  OutOfMemoryAsError([&] { buffer.resize(kScanChunk + ZlibStreamJudge::kLookahead); });
  std::int64_t position = from;
  while (position < to) {
    if (keepGoing && !keepGoing(position)) return position;
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(buffer.size()), to - position + ZlibStreamJudge::kLookahead));
    const std::size_t got = input.ReadAt(position, {buffer.data(), wanted});
    const std::uint8_t* const start = buffer.data();
    const std::uint8_t* const end = start + got;
    const std::int64_t scanTo = std::min({to, position + static_cast<std::int64_t>(kScanChunk),
                                          position + static_cast<std::int64_t>(got)});
    const std::uint8_t* const stop = start + (scanTo - position);
    const std::int64_t chunkAt = position;
    for (const std::uint8_t* p = start; p < stop;) {
      const std::uint8_t* at = FindHeader(p, stop, end);
      if (at == stop) {
        position = scanTo;
        break;
      }
      const std::int64_t offset = chunkAt + (at - start);
      std::optional<ZlibStreamFacts> facts =
          judge.Judge(offset, {at, static_cast<std::size_t>(end - at)}, keepBroken);
      position = offset + 1;
      if (facts) {
        if (facts->Whole()) position = facts->End();
        found(*std::move(facts));
      }
      if (position >= scanTo) break;
      p = start + (position - chunkAt);
    }
  }
  return position;
}

}  // namespace codec
