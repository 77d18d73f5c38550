#include "tests/support/EdgeStreams.h"

#include <zlib.h>

#include <algorithm>
#include <utility>

namespace testing_support {
namespace {

using Lengths = std::vector<std::uint8_t>;

// A Huffman code with the codes deflate assigns to `lengths` (meaningless where the lengths
// over-subscribe, but then no code is written).
struct Code {
  Lengths lengths;
  std::vector<std::uint32_t> codes;
  explicit Code(Lengths from) : lengths(std::move(from)), codes(lengths.size()) {
    unsigned count[16] = {};
    for (const auto length : lengths) ++count[length];
    count[0] = 0;
    std::uint32_t next[16] = {};
    for (unsigned bits = 1; bits < 16; ++bits) next[bits] = (next[bits - 1] + count[bits - 1]) << 1;
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
      if (lengths[symbol] != 0) codes[symbol] = next[lengths[symbol]]++;
    }
  }
  void Write(BitWriter& writer, unsigned symbol) const {
    writer.Code(codes[symbol], lengths[symbol]);
  }
};

Lengths Only(std::size_t size, std::initializer_list<std::pair<unsigned, std::uint8_t>> set) {
  Lengths lengths(size);
  for (const auto& [symbol, length] : set) lengths[symbol] = length;
  return lengths;
}

// Code lengths 0 to 12 in four bits, the rest (13 to 15 and the repeats 16 to 18) in five.
const Lengths kCompleteCodeLengthCode = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};

struct DynamicHeader {
  Lengths literals;   // 257 to 286 of them
  Lengths distances;  // 1 to 30
  // The code-length symbols with their extra bits; empty: each length as its own symbol.
  std::vector<std::pair<unsigned, unsigned>> lengthSymbols = {};
  Lengths codeLengthCode = kCompleteCodeLengthCode;

  // Writes the header of a final block and returns its two codes.
  std::pair<Code, Code> Write(BitWriter& writer) const {
    static constexpr unsigned kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
    writer.Bits(1, 1);
    writer.Bits(2, 2);
    writer.Bits(static_cast<std::uint32_t>(literals.size() - 257), 5);
    writer.Bits(static_cast<std::uint32_t>(distances.size() - 1), 5);
    writer.Bits(19 - 4, 4);
    for (const unsigned symbol : kOrder) writer.Bits(codeLengthCode[symbol], 3);
    const Code lengthCode(codeLengthCode);
    auto symbols = lengthSymbols;
    if (symbols.empty()) {
      for (const auto length : literals) symbols.push_back({length, 0});
      for (const auto length : distances) symbols.push_back({length, 0});
    }
    for (const auto& [symbol, extra] : symbols) {
      lengthCode.Write(writer, symbol);
      if (symbol >= 16) writer.Bits(extra, symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
    }
    return {Code(literals), Code(distances)};
  }
};

// 'a', 'b', the end of the block and the length 3 in two bits each; one distance code, of
// one bit, for the distance 1 (a lone code, which zlib accepts).
const DynamicHeader kLoneDistance = {Only(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}}),
                                     Only(1, {{0, 1}})};

// "ab", then `distance` (the code of `distanceCode`, in `distanceBits`) after the length 3.
Bytes LoneDistanceBlock(std::uint32_t distanceCode, unsigned distanceBits) {
  BitWriter writer;
  const auto [literals, distances] = kLoneDistance.Write(writer);
  literals.Write(writer, 'a');
  literals.Write(writer, 'b');
  literals.Write(writer, 257);
  writer.Code(distanceCode, distanceBits);
  literals.Write(writer, 256);
  return writer.Done();
}

Bytes HeaderOnly(const DynamicHeader& header) {
  BitWriter writer;
  header.Write(writer);
  writer.Bits(0, 16);  // bytes enough for whatever zlib reads next
  return writer.Done();
}

// A block with literals and lengths but no distance code at all, with `symbols` after the
// header (and two zero bytes after them unless the last one ends the block).
Bytes NoDistanceCode(std::initializer_list<unsigned> symbols) {
  BitWriter writer;
  const DynamicHeader header = {kLoneDistance.literals, Only(1, {})};
  const Code literals = header.Write(writer).first;
  for (const unsigned symbol : symbols) literals.Write(writer, symbol);
  if (*(symbols.end() - 1) != 256) writer.Bits(0, 16);  // bytes enough for what zlib reads next
  return writer.Done();
}

// A final fixed block of 'a', then the length 3 at `distance` (1 to 5), then its end; after
// a stored block of "abc" when `afterStored`.
Bytes FixedMatch(unsigned distance, bool afterStored) {
  BitWriter writer;
  if (afterStored) {
    writer.Bits(0, 3);
    writer.Bits(0, 5);  // to the byte's end
    writer.Bits(3, 16);
    writer.Bits(0xFFFC, 16);
    for (const char c : {'a', 'b', 'c'}) writer.Bits(static_cast<std::uint8_t>(c), 8);
  }
  Lengths fixed(288, 8);
  std::fill(fixed.begin() + 144, fixed.begin() + 256, 9);
  std::fill(fixed.begin() + 256, fixed.begin() + 280, 7);
  const Code literals(fixed);
  writer.Bits(1, 1);
  writer.Bits(1, 2);
  literals.Write(writer, 'a');
  literals.Write(writer, 257);
  // Distance codes 0 to 3 are the distances 1 to 4; code 4 with one extra bit 5 and 6.
  writer.Code(std::min(distance - 1, 4u), 5);
  if (distance >= 5) writer.Bits(distance - 5, 1);
  literals.Write(writer, 256);
  return writer.Done();
}

// A final block whose codes run to 12 bits, past the first level of a decoder's lookup table:
// 40 literals of an 11-bit code, the length 4 (a 12-bit code) at the distance 40 and again at
// `secondDistance` (both in the 11-bit code of the distances 33 to 48), 8 more such literals
// and the end of the block.
Bytes LongCodesBlock(unsigned secondDistance) {
  BitWriter writer;
  const DynamicHeader header = {
      Only(259, {{'a', 1}, {'b', 2}, {256, 3}, {257, 4}, {'c', 5}, {'d', 6}, {'e', 7}, {'f', 8},
                 {'g', 9}, {'h', 10}, {'i', 11}, {'j', 12}, {258, 12}}),
      Only(13, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10},
                {10, 11}, {11, 12}, {12, 12}})};
  const auto [literals, distances] = header.Write(writer);
  for (int i = 0; i < 40; ++i) literals.Write(writer, 'i');
  for (const unsigned distance : {40u, secondDistance}) {
    literals.Write(writer, 258);
    distances.Write(writer, 10);
    writer.Bits(distance - 33, 4);
  }
  for (int i = 0; i < 8; ++i) literals.Write(writer, 'i');
  literals.Write(writer, 256);
  return writer.Done();
}

}  // namespace

std::vector<EdgeStream> EdgeStreams() {
  std::vector<EdgeStream> table = {
      {"stored block", FromHex("01 03 00 fc ff 61 62 63"), "end 0"},
      {"empty stored block", FromHex("01 00 00 ff ff"), "end 0"},
      {"stored lengths that disagree", FromHex("01 03 00 fb ff 61 62 63"), "data error"},
      {"stored block cut short", FromHex("01 03 00 fc ff 61"), "unexpected end of data"},
      {"empty fixed block, then bytes", FromHex("03 00 41 42"), "end 2"},
      {"block type 3", FromHex("07"), "data error"},
      {"no final block", FromHex("00 00 00 ff ff"), "unexpected end of data"},
      {"fixed block with literal/length code 286", FromHex("4b 1c 03"), "data error"},
      {"fixed block with distance code 30", FromHex("4b 04 3e"), "data error"},
      {"distance to the first byte", FixedMatch(1, false), "end 0"},
      {"distance before the first byte", FixedMatch(2, false), "data error"},
      {"distance before the start, long stream", FromHex("4b 62 00 62 08 62 00 62 40"),
       "data error"},
      {"distance to the first byte, codes past a table's first level", LongCodesBlock(44),
       "end 0"},
      {"distance before the first byte, codes past a table's first level", LongCodesBlock(45),
       "data error"},
      {"distance into the stored block before", FixedMatch(4, true), "end 0"},
      {"distance before the stored block before", FixedMatch(5, true), "data error"},
      // 'a' in one bit and the end of the block in two: three quarters of a code, which
      // zlib refuses and ISA-L takes.
      {"incomplete literal/length code",
       FromHex("05c00104000000802000000000000000000000000001000000000000000000000000000000000000"
               "008700"),
       "data error"},
      {"incomplete literal/length code, cut after the header",
       FromHex("05c001040000008020000000000000000000000000010000000000000000000000000000000000"
               "000007"),
       "data error"},
      // Only the end-of-block code, in one bit: incomplete, but an exception zlib makes.
      {"lone one-bit literal/length code",
       FromHex("05c001040000000010000000000000000000000000000000000000000000000000000000000000"
               "008001"),
       "end 0"},
      {"lone distance code", LoneDistanceBlock(0, 1), "end 0"},
      {"lone distance code, the pattern it leaves free", LoneDistanceBlock(1, 1), "data error"},
      {"no distance code, literals only", NoDistanceCode({'a', 'b', 256}), "end 0"},
      {"no distance code, a length", NoDistanceCode({'a', 257}), "data error"},
      {"over-subscribed literal/length code",
       HeaderOnly({Only(257, {{'a', 1}, {'b', 1}, {256, 1}}), Only(1, {{0, 1}})}), "data error"},
      {"over-subscribed distance code",
       HeaderOnly({kLoneDistance.literals, Only(3, {{0, 1}, {1, 1}, {2, 1}})}), "data error"},
      {"incomplete distance code", HeaderOnly({kLoneDistance.literals, Only(2, {{0, 2}, {1, 2}})}),
       "data error"},
      {"no end-of-block code", HeaderOnly({Only(257, {{'a', 1}, {'b', 1}}), Only(1, {{0, 1}})}),
       "data error"},
      {"code-length repeat with nothing before it",
       HeaderOnly({kLoneDistance.literals, Only(1, {{0, 1}}), {{16, 0}}}), "data error"},
      {"code-length zeros past the last code",
       HeaderOnly({kLoneDistance.literals, Only(1, {{0, 1}}), {{18, 127}, {18, 127}}}),
       "data error"},
      {"incomplete code-length code",
       HeaderOnly({kLoneDistance.literals, Only(1, {{0, 1}}), {}, Only(19, {{2, 2}, {0, 2}})}),
       "data error"},
      {"over-subscribed code-length code",
       HeaderOnly(
           {kLoneDistance.literals, Only(1, {{0, 1}}), {}, Only(19, {{2, 1}, {0, 1}, {1, 1}})}),
       "data error"},
      // No code-length code at all: zlib reads a zero length per bit and runs out of bytes;
      // ISA-L refuses the block at once.
      {"no code-length codes", FromHex("05000000"), "unexpected end of data"},
  };
  for (const char* intact : {"lone distance code", "distance into the stored block before"}) {
    Bytes raw;
    for (const auto& edge : table) {
      if (edge.what == intact) raw = edge.raw;
    }
    for (std::size_t cut = 0; cut < raw.size(); ++cut) {
      table.push_back({std::string(intact) + ", cut to " + std::to_string(cut) + " bytes",
                       Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(cut)),
                       "unexpected end of data"});
    }
  }
  return table;
}

namespace {

// zlib's inflate over all of `input` at once, with `windowBits` as inflateInit2 takes them.
std::string Verdict(const Bytes& input, int windowBits, Bytes* output) {
  z_stream stream{};
  inflateInit2(&stream, windowBits);
  Bytes buffer(1 << 16);
  stream.next_in = const_cast<std::uint8_t*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  int code = Z_OK;
  while (code == Z_OK) {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    code = inflate(&stream, Z_NO_FLUSH);
    if (output != nullptr)
      output->insert(output->end(), buffer.begin(), buffer.end() - stream.avail_out);
    if (code == Z_BUF_ERROR && stream.avail_out != 0) break;  // wants input there is none of
    if (code == Z_BUF_ERROR) code = Z_OK;
  }
  const std::size_t left = stream.avail_in;
  inflateEnd(&stream);
  if (code == Z_STREAM_END) return "end " + std::to_string(left);
  if (code == Z_NEED_DICT) return "need dictionary";
  return code == Z_DATA_ERROR ? "data error" : "unexpected end of data";
}

}  // namespace

std::string ZlibVerdict(const Bytes& raw, Bytes* output) {
  return Verdict(raw, -MAX_WBITS, output);
}

std::string ZlibStreamVerdict(const Bytes& stream, Bytes* output) {
  return Verdict(stream, MAX_WBITS, output);
}

Bytes AsZlibStream(const EdgeStream& edge) {
  Bytes plain;
  const std::string verdict = ZlibVerdict(edge.raw, &plain);
  const bool restored = verdict.rfind("end ", 0) == 0;
  const auto after =
      restored ? static_cast<std::ptrdiff_t>(std::stoul(verdict.substr(4))) : std::ptrdiff_t{0};
  Bytes stream(edge.raw.begin(), edge.raw.end() - after);
  stream.insert(stream.begin(), {0x78, 0x9C});
  if (!restored) return stream;
  const auto adler = static_cast<std::uint32_t>(
      adler32(adler32(0, nullptr, 0), plain.data(), static_cast<uInt>(plain.size())));
  for (const int shift : {24, 16, 8, 0})
    stream.push_back(static_cast<std::uint8_t>(adler >> shift));
  stream.insert(stream.end(), edge.raw.end() - after, edge.raw.end());
  return stream;
}

}  // namespace testing_support
