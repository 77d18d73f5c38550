// Arbitrary bytes into the pipelined decoder: the fast engine (ISA-L, with DeflateChecker
// vouching for its result and zlib restoring whatever it does not vouch for) must reach the
// zlib engine's outcome on every input, and so must the fast engine made to refuse after its
// first piece, which every eighth input takes, and so must the restore on every core (its
// pieces side by side, proven by decoding, and the one-thread restore where they prove
// nothing). Where the build has no ISA-L, both engines are zlib. UncompressStreamFuzzer.cpp
// holds the zlib engine to the plain decoder.
#include "fuzz/DecoderOutcome.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzing::Outcome zlib = fuzzing::RunPipelined(fuzzing::Pipeline::kZlib, data, size);
  const fuzzing::Pipeline fast =
      size % 8 == 7 ? fuzzing::Pipeline::kIsalRefusing : fuzzing::Pipeline::kIsalFirst;
  fuzzing::ExpectSameOutcome(zlib, fuzzing::RunPipelined(fast, data, size));
  fuzzing::ExpectSameOutcome(zlib, fuzzing::RunPipelined(fuzzing::Pipeline::kParallel, data, size));
  return 0;
}
