#include "codec/FileCodec.h"

#include <algorithm>
#include <thread>

#include "codec/Errors.h"
#include "codec/ObservedSource.h"
#include "codec/ParallelDeflate.h"
#include "codec/PipelinedInflate.h"
#include "codec/ZlibStreams.h"

namespace codec {
namespace {

// Below this size a file compresses in a few milliseconds on one core; starting threads
// would cost more than they save.
constexpr std::int64_t kParallelThreshold = 1 << 20;
// Each piece costs a few bytes of flush and restarts its Huffman blocks; at 1 MiB that is
// far below 0.1 % of the output, and pieces are still small enough to keep memory flat.
constexpr std::size_t kPieceSize = 1 << 20;

void Deflate(ObservedSource& source, OutputStream& destination, TZCompressionLevel level) {
  const unsigned cores = std::thread::hardware_concurrency();
  // Stored blocks are copying, not coding: threads would only add work.
  if (level == TZCompressionLevel::zcNone || cores < 2 || source.Size() < kParallelThreshold) {
    DeflateStream(source, destination, level);
  } else {
    ParallelDeflateStream(source, destination, level, cores, kPieceSize);
  }
}

constexpr std::size_t BufferSizeFor(std::size_t input) {
  return std::clamp<std::size_t>(input, 1024, kInputChunkSize);
}

}  // namespace

void CompressFile(const FileName& source, const FileName& destination, TZCompressionLevel level,
                  ProgressObserver* observer) {
  OutOfMemoryAsError([&] {
    SourceFile input(source);
    ReplacingFile output(destination, input);
    ObservedSource observed(input, observer);
    Deflate(observed, output, level);
    observed.Finish();
    output.Commit();
  });
}

void UncompressFile(const FileName& source, const FileName& destination,
                    ProgressObserver* observer) {
  OutOfMemoryAsError([&] {
    SourceFile input(source);
    ReplacingFile output(destination, input);
    ObservedSource observed(input, observer);
    PipelinedInflateStream(observed, output);
    observed.Finish();
    output.Commit();
  });
}

void UncompressStream(MemoryStream& source, MemoryStream& destination) {
  OutOfMemoryAsError([&] {
    // Buffers in proportion to the input, up to the usual size: a short stream costs little.
    const auto left = static_cast<std::size_t>(source.Size() - source.Position());
    const std::size_t unused = InflateStream(source, destination, BufferSizeFor(left));
    source.SetPosition(source.Position() - static_cast<std::int64_t>(unused));
  });
}

}  // namespace codec
