// Arbitrary bytes into UncompressStream: no crash, no leak, no read outside the input, and
// the same outcome from the plain decoder and the pipelined one the file path uses with the
// zlib engine. PipelinedInflateFuzzer.cpp holds the pipelined decoder's two engines to each
// other.
#include "codec/FileCodec.h"
#include "fuzz/DecoderOutcome.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzing::Outcome plain =
      fuzzing::Run<codec::MemoryStream>(codec::UncompressStream, data, size);
  fuzzing::ExpectSameOutcome(plain, fuzzing::RunPipelined(codec::InflateEngine::kZlib, data, size));
  return 0;
}
