// Arbitrary bytes into UncompressStream: no crash, no leak, no read outside the input, and
// the same outcome from the plain decoder and the pipelined one the file path uses with the
// zlib engine. PipelinedInflateFuzzer.cpp holds the pipelined decoder's two engines to each
// other.
#include "codec/FileCodec.h"
#include "fuzz/DecoderOutcome.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzing::Outcome plain = fuzzing::Run(
      [](codec::MemoryStream& source, fuzzing::Digest& digest) {
        // The destination is kept from input to input: emptied, it keeps its room, so an
        // output of megabytes is not grown again (its pages faulted in afresh, the old ones
        // unmapped) for every input, which took half of this target's time.
        static codec::MemoryStream destination;
        destination.Restart();
        codec::UncompressStream(source, destination);
        digest.Write(destination.Bytes());
      },
      data, size);
  fuzzing::ExpectSameOutcome(plain, fuzzing::RunPipelined(fuzzing::Pipeline::kZlib, data, size));
  return 0;
}
