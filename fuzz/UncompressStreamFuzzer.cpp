// Arbitrary bytes into UncompressStream: no crash, no leak, no read outside the input, and
// the same outcome from the plain decoder, a second run of it, and the pipelined decoder the
// file path uses with each engine (zlib, and ISA-L where the build has it). The pipelined
// decoder writes on this thread (a thread started for every input would cap the rate at a
// few hundred a second) through buffers of a size the input picks, so that the stream's end
// falls at every place within a buffer.
#include <cstdint>
#include <string>
#include <vector>

#include "codec/Errors.h"
#include "codec/FileCodec.h"
#include "codec/PipelinedInflate.h"
#include "codec/ZlibStreams.h"

namespace {

// The decoded bytes stay in their stream: copying megabytes out of every run would cost more
// than decoding them.
struct Outcome {
  codec::MemoryStream output;
  std::int64_t position = 0;
  std::string error;
  bool operator==(const Outcome& other) const {
    return position == other.position && error == other.error &&
           output.Bytes() == other.output.Bytes();
  }
};

template <typename Decode>
Outcome Run(Decode decode, const std::uint8_t* data, std::size_t size) {
  // An exact copy in a buffer of its own, so that AddressSanitizer sees any read past it.
  codec::MemoryStream source(std::vector<std::uint8_t>(data, data + size));
  Outcome outcome;
  try {
    decode(source, outcome.output);
  } catch (const codec::ECodecError& e) {
    outcome.error = e.what();
    outcome.output = codec::MemoryStream();  // what was decoded before the error is dropped
  }
  outcome.position = source.Position();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Outcome first = Run(codec::UncompressStream, data, size);
  const Outcome again = Run(codec::UncompressStream, data, size);
  if (!(first == again)) __builtin_trap();

  // Small buffers for small inputs, where a stream's end falls anywhere in one; a large input
  // through a 61-byte buffer would only cost thousands of calls and find nothing new.
  static constexpr std::size_t kBufferSizes[] = {61, 512, 4096, 32768};
  const std::size_t bufferSize = size < 4096 ? kBufferSizes[size % 4] : 32768;
  for (const auto engine : {codec::InflateEngine::kZlib, codec::InflateEngine::kFastest}) {
    const auto pipelined = [bufferSize, engine](codec::MemoryStream& source,
                                                codec::MemoryStream& destination) {
      const std::size_t unused = codec::PipelinedInflateStream(
          source, destination, codec::InflateWriting::kOnThisThread, bufferSize, engine);
      source.SetPosition(source.Position() - static_cast<std::int64_t>(unused));
    };
    Outcome other = Run(pipelined, data, size);
    // After a failure the decoders stop reading at different places; only the text must
    // agree.
    if (!first.error.empty()) other.position = first.position;
    if (!(first == other)) __builtin_trap();
  }
  return 0;
}
