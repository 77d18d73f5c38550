// Decoding raw deflate data from a block's start somewhere in its middle, where the 32 KiB that
// came before are not known yet, and finding such starts: what lets a stream that was written
// in one piece be restored on several cores (ChunkedInflate.cpp). Implemented in
// MarkedInflate.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace codec {

// A symbol of marked output: a byte's value (0-255), or kFirstMark + i for the byte at index i
// (0 .. 32767) of the 32 KiB window that stood before the decode's start, not yet known.
using MarkedSymbol = std::uint16_t;
inline constexpr MarkedSymbol kFirstMark = 256;
inline constexpr std::size_t kMarkWindowSize = 32768;

// Where a decode stopped, and why.
struct MarkedDecode {
  enum class End {
    kAtStop,    // at a block's end that is one of the stops given: stops[stopIndex]
    kAtLimit,   // at a block's end at or past the limit given
    kFull,      // at a block's end, having produced at least the soft most given, or where
                // the next block would produce more than the output holds
    kFinal,     // at the final block's end: the data's end
    kOverflow,  // in the first block, which would produce more than the output holds
    kShort,     // the bytes given end before the block does
    kRefused,   // zlib's inflate refuses the data from the start given
  };
  End end = End::kRefused;
  std::uint64_t endBit = 0;   // kAtStop, kAtLimit, kFull, kFinal: the bit after the block's end
  std::size_t stopIndex = 0;  // kAtStop
  std::size_t produced = 0;   // symbols written to the output
  // The most bytes before the start that a distance reached back to (0: none); the output is
  // zlib's only where at least this many bytes came before the start.
  std::uint32_t reach = 0;
};

// What a decode is given: the bytes (the data from a byte's start), where in them to start
// (a bit that begins a block), and where to stop: at the end of a block that ends exactly at
// one of `stops` (ascending bit positions) or at a position equal to it as a start (see
// SameBlockStart()), at the first block's end at or past `limit`, or once `softMost` symbols
// are produced, at that block's end.
struct MarkedDecodeRequest {
  std::span<const std::uint8_t> data;
  std::uint64_t startBit = 0;
  std::span<const std::uint64_t> stops;
  std::uint64_t limit = UINT64_MAX;
  std::size_t softMost = SIZE_MAX;
};

// Decodes `request.data` from `request.startBit` as zlib's raw inflate would from a block's
// start with a 32 KiB window before it, into `output` (at most output.size() symbols), each
// distance that reaches before the start giving marks. Checks all that zlib's inflate checks
// (as DeflateChecker does; a distance's reach before the start is told, not judged), so that
// where zlib would refuse the data, this refuses it too or stops short of the fault. Raises
// nothing.
MarkedDecode DecodeMarked(const MarkedDecodeRequest& request, std::span<MarkedSymbol> output);

// The one block that starts at `startBit` of `data`, decoded without output as DecodeMarked()
// would decode it, checking the same: kAtLimit at its end (endBit after it), kFinal when it is
// the final block, kShort, kRefused; with the bytes it produces and its reach. Raises nothing.
MarkedDecode MeasureBlock(std::span<const std::uint8_t> data, std::uint64_t startBit);

// The first bit at or after `fromBit` and before `toBit` of `data` that looks like the start of
// a block that is not the final one: a dynamic block whose header zlib accepts, with complete
// codes, and whose symbols decode to its end (marks allowed), or a stored block whose lengths
// agree and whose padding bits are zeros. A guess: whatever it finds is to be proven by the
// decode of the data before it ending exactly there. Raises nothing.
std::optional<std::uint64_t> FindBlockStart(std::span<const std::uint8_t> data,
                                            std::uint64_t fromBit, std::uint64_t toBit);

// Whether a decode from bit `a` of `data` is the one from bit `b`: a == b, or both start a
// stored block that is not the final one (three zero bits) with the same byte boundary after
// them, whose padding zlib skips unread.
bool SameBlockStart(std::span<const std::uint8_t> data, std::uint64_t a, std::uint64_t b);

// Replaces the marks of `symbols` by the bytes of `window` (the 32 KiB before the decode's
// start; bytes before the data's start are never reached where the decode's reach was checked)
// and writes the bytes to `bytes`, which may be the symbols' own memory (bytes.data() ==
// symbols.data() as bytes): each byte is written no later than its symbol is read.
void ResolveMarks(std::span<const MarkedSymbol> symbols,
                  std::span<const std::uint8_t, kMarkWindowSize> window, std::uint8_t* bytes);

}  // namespace codec
