// ISA-L's inflate (Intel's Intelligent Storage Acceleration Library), which decodes deflate
// data more than twice as fast as zlib's. Implemented in IsalInflate.cpp where the build found
// the library, else by IsalInflateMissing.cpp, which stands in for it: the callers ask
// IsalEngineBuilt() and need no build switch of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "codec/Stream.h"

namespace codec {

// Whether this build has ISA-L. Where it has not, IsalAdler32() is zlib's and an IsalInflater
// cannot be made (its constructor raises std::logic_error).
bool IsalEngineBuilt();

// The Adler-32 of `bytes` continuing from `adler`, as zlib's adler32() gives it, computed
// with the processor's vector instructions. For Adler32() (Adler32.h), which picks the
// fastest one the build has.
std::uint32_t IsalAdler32(std::uint32_t adler, std::span<const std::uint8_t> bytes);

// ISA-L decoding raw deflate data with the 32 KiB window, owned for a scope.
//
// ISA-L accepts more than zlib: Huffman codes that zlib refuses as incomplete, and, at the
// end of a damaged stream, it may ask for more bytes where zlib reports the damage. So it
// never judges a stream on its own: its bytes stand only where DeflateChecker vouches for
// them, and zlib decodes the rest (see PipelinedInflate.cpp).
class IsalInflater {
 public:
  enum class Outcome {
    kMore,     // every byte given was taken; the data goes on
    kEnd,      // the data's end was decoded; Unused() of the bytes given come after it
    kRefused,  // ISA-L found an error, or could not go on
  };

  // Allocates ISA-L's state (about 85 KiB); raises std::bad_alloc when it cannot.
  IsalInflater();
  ~IsalInflater();
  IsalInflater(const IsalInflater&) = delete;
  IsalInflater& operator=(const IsalInflater&) = delete;

  // Decodes `input`, the next bytes of the data, passing everything decoded to `output` in
  // pieces of at most `buffer`'s size. Not to be called again once it gave kEnd or kRefused.
  // Raises what `output` raises.
  Outcome Decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> buffer,
                 OutputStream& output);
  std::size_t Unused() const;

  // Starts again on other data, which begins at a block's first bit, with `history` (its last
  // 32 KiB count, or all of it when shorter) as the bytes produced before it: what a distance
  // may reach back into. Empty history: a distance reaching before the data is refused.
  void Reset(std::span<const std::uint8_t> history = {});
  // After Reset(), for data whose first block starts inside a byte: the `count` (below 8) bits
  // of that byte from the block's start, the lowest first, read before the input's first byte.
  void Prime(std::uint8_t bits, unsigned count);

  // Decodes `input` into `output` itself, with no copy, and sets `produced` to the bytes
  // written there: kMore when every byte of `input` was taken, kEnd at the data's end (with
  // Unused() bytes after it), kRefused for an error, and kFull when `output` filled up first
  // (its rest is not decoded: a caller that has a budget for it takes another way). Called
  // once per Reset().
  enum class Filled { kMore, kEnd, kRefused, kFull };
  Filled DecodeInto(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                    std::size_t& produced);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace codec
