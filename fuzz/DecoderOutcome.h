// What the decoder fuzz targets share: one decoder's outcome on an input, and the pipelined
// decoder as the file path runs it, driven the way a fuzzer can afford.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/Errors.h"
#include "codec/pipelines/ParallelInflate.h"
#include "codec/pipelines/PipelinedInflate.h"
#if ZLIBCOMPRESS_HAVE_ISAL
#include <isa-l/crc.h>
#endif

namespace fuzzing {

// What a decoder wrote, kept as its length and CRC-32 rather than the bytes: holding the
// megabytes a short input can expand to, once per decoder, cost more than decoding them. A
// difference that keeps both is far beyond what a fault could make by chance.
class Digest final : public codec::RestartableOutput {
 public:
  void Write(std::span<const std::uint8_t> bytes) override {
    size_ += bytes.size();
#if ZLIBCOMPRESS_HAVE_ISAL
    // The same CRC-32 with the processor's carry-less multiply: zlib's took an eighth of the
    // pipelined target's time.
    crc_ = crc32_gzip_refl(crc_, bytes.data(), bytes.size());
#else
    crc_ = crc32_z(crc_, bytes.data(), bytes.size());
#endif
  }
  void Restart() override {
    *this = Digest();
  }
  bool operator==(const Digest& other) const {
    return size_ == other.size_ && crc_ == other.crc_;
  }

 private:
  std::uint64_t size_ = 0;
  std::uint32_t crc_ = 0;
};

struct Outcome {
  Digest output;
  std::int64_t position = 0;  // in the input, after the decoder
  std::string error;
  bool operator==(const Outcome& other) const {
    return output == other.output && position == other.position && error == other.error;
  }
};

// Runs `decode(source, digest)` on an exact copy of the input in a buffer of its own, so that
// AddressSanitizer sees any read past it.
template <typename Decode>
Outcome Run(Decode decode, const std::uint8_t* data, std::size_t size) {
  codec::MemoryStream source(std::vector<std::uint8_t>(data, data + size));
  Digest destination;
  Outcome outcome;
  try {
    decode(source, destination);
    outcome.output = destination;
  } catch (const codec::ECodecError& e) {
    outcome.error = e.what();  // what was decoded before the error is dropped
  }
  outcome.position = source.Position();
  return outcome;
}

// How the pipelined decoder is run: with either engine, or with ISA-L made to refuse after its
// first piece (PipelinedInflateStreamIsalRefusing); or the restore on every core
// (ParallelInflateStream, two workers) with pieces, and chunks for a stream without cuts, small
// enough that an input of a few KiB has several.
enum class Pipeline { kZlib, kIsalFirst, kIsalRefusing, kParallel };

// The pipelined decoder as `pipeline` says, writing on this thread (a thread started for every
// input would cap the rate at a few hundred a second), through buffers whose size the input
// picks so that the stream's end falls at every place within one: small buffers for small
// inputs; a large input through a 61-byte buffer would only cost thousands of calls and find
// nothing new.
inline Outcome RunPipelined(Pipeline pipeline, const std::uint8_t* data, std::size_t size) {
  static constexpr std::size_t kBufferSizes[] = {61, 512, 4096, 32768};
  const std::size_t bufferSize = size < 4096 ? kBufferSizes[size % 4] : 32768;
  return Run(
      [bufferSize, pipeline](codec::MemoryStream& source, Digest& destination) {
        constexpr codec::InflateWriting kWriting = codec::InflateWriting::kOnThisThread;
        const std::size_t unused =
            pipeline == Pipeline::kParallel
                ? codec::ParallelInflateStream(source, destination, 2,
                                               {.minInput = 16,
                                                .maxInput = 1024,
                                                .maxOutput = 8192,
                                                .mostAlone = 4096,
                                                .chunks = {.input = 256,
                                                           .perThread = 2,
                                                           .softMost = 4096,
                                                           .most = 8192,
                                                           .leastThreads = 2,
                                                           .leastIdleCores = 0,
                                                           .overlap = 1024}})
            : pipeline == Pipeline::kIsalRefusing
                ? codec::PipelinedInflateStreamIsalRefusing(source, destination, kWriting,
                                                            bufferSize)
                : codec::PipelinedInflateStream(source, destination, kWriting, bufferSize,
                                                pipeline == Pipeline::kZlib
                                                    ? codec::InflateEngine::kZlib
                                                    : codec::InflateEngine::kIsalFirst);
        source.SetPosition(source.Position() - static_cast<std::int64_t>(unused));
      },
      data, size);
}

// Traps unless `other` is `reference`'s outcome. After a failure the decoders stop reading at
// different places; only the text must agree.
inline void ExpectSameOutcome(const Outcome& reference, Outcome other) {
  if (!reference.error.empty()) other.position = reference.position;
  if (!(reference == other)) __builtin_trap();
}

}  // namespace fuzzing
