#include "codec/FileCodec.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "codec/Errors.h"
#include "codec/engines/LibdeflatePiece.h"
#include "codec/pipelines/FileCoders.h"
#include "codec/pipelines/ObservedSource.h"
#include "codec/pipelines/ParallelDeflate.h"
#include "codec/pipelines/ParallelInflate.h"
#include "codec/pipelines/ParallelScan.h"
#include "codec/pipelines/PipelinedInflate.h"
#include "codec/pipelines/StoredDeflate.h"
#include "codec/pipelines/ZlibStreams.h"
#include "codec/platform/Processors.h"

namespace codec {
namespace {

// The pieces a source is cut into for the cores, with either engine; a source of less than
// one is compressed on one core (kParallelThreshold). Each zlib piece costs a few bytes of
// flush and restarts its Huffman blocks: at 1 MiB far below 0.1 % of the output. libdeflate's
// pieces start with no history, which costs more: on the bench corpus at level 6, 0.14 % over
// one whole pass in 1 MiB pieces, 0.08 % in 2 MiB, 0.04 % in 4 MiB, still smaller than zlib's
// own output at 1 MiB. 1 MiB it is, on any number of cores: memory touched for the first time
// is dear (on the 2-core machine the bench ran on, a fresh page cost about 12 us of CPU and
// twice that in time, the one figure the codec's other sizes refer to here, and 2 MiB pieces
// touched 20 MiB where 1 MiB ones touch 10), and the last piece, which one core compresses
// while the others wait, stays short.
constexpr std::size_t kPieceSize = kParallelThreshold;

constexpr std::size_t BufferSizeFor(std::size_t input) {
  return std::clamp<std::size_t>(input, 1024, kInputChunkSize);
}

// Restores the file `source` as UncompressFile does, a large one on every core; returns the
// bytes read after the stream.
std::size_t InflateFile(ObservedSource& source, RestartableOutput& destination) {
  if (source.Size() < kParallelInflateThreshold) return PipelinedInflateStream(source, destination);
  return ParallelInflateStream(source, destination, UsableProcessors());
}

}  // namespace

void DeflateFile(InputStream& source, std::int64_t size, OutputStream& destination,
                 TZCompressionLevel level, CoreUse use) {
  const unsigned cores = use == CoreUse::kOne ? 1 : UsableProcessors();
  const bool small = size >= 0 && size < kParallelThreshold;
  const LevelEngine engine = LevelRow(level).engine;
  if (engine == LevelEngine::kStored) {
    // Stored blocks are copying, not coding: one thread reads while another writes.
    StoredDeflateStream(source, destination);
  } else if (engine == LevelEngine::kLibdeflate && LibdeflateEngineBuilt()) {
    ParallelDeflateStream(source, destination, level, small ? 1 : cores, kPieceSize,
                          DeflateEngine::kLibdeflate);
  } else if (cores < 2 || small) {
    DeflateStream(source, destination, level);
  } else {
    ParallelDeflateStream(source, destination, level, cores, kPieceSize, DeflateEngine::kZlib);
  }
}

void DeflateFile(ObservedSource& source, OutputStream& destination, TZCompressionLevel level,
                 CoreUse use) {
  const unsigned cores = use == CoreUse::kOne ? 1 : UsableProcessors();
  const LevelEngine engine = LevelRow(level).engine;
  // Where DeflateFile would cut the file into pieces for several workers; elsewhere it is
  // what it does.
  if (cores < 2 || source.Size() <= static_cast<std::int64_t>(kPieceSize) ||
      engine == LevelEngine::kStored) {
    DeflateFile(source, source.Size(), destination, level, use);
    return;
  }
  const bool libdeflate = engine == LevelEngine::kLibdeflate && LibdeflateEngineBuilt();
  ParallelDeflateAt(source, destination, level, cores, kPieceSize,
                    libdeflate ? DeflateEngine::kLibdeflate : DeflateEngine::kZlib,
                    [&source](std::int64_t done) { source.TellRead(done); });
}

void CompressFile(const FileName& source, const FileName& destination, TZCompressionLevel level,
                  ProgressObserver* observer) {
  OutOfMemoryAsError([&] {
    SourceFile input(source);
    ReplacingFile output(destination, input);
    ObservedSource observed(input, observer);
    DeflateFile(observed, output, level, CoreUse::kEvery);
    observed.Finish();
    output.Commit();
  });
}

std::int64_t UncompressFile(const FileName& source, const FileName& destination,
                            ProgressObserver* observer) {
  return UncompressFileAt(source, 0, destination, observer);
}

std::int64_t UncompressFileAt(const FileName& source, std::int64_t offset,
                              const FileName& destination, ProgressObserver* observer) {
  return OutOfMemoryAsError([&] {
    SourceFile input(source);
    input.StartAt(offset);
    ReplacingFile output(destination, input);
    // A stream restores to about its own size at least, unless it is damaged or cut.
    output.ExpectAtLeast(input.Size());
    CountedOutput counted(output);
    ObservedSource observed(input, observer);
    observed.TellRestored(counted.Written());
    const std::int64_t after = observed.BytesAfter(InflateFile(observed, counted));
    observed.Finish();
    output.Commit();
    return after;
  });
}

std::int64_t TestFile(const FileName& source, ProgressObserver* observer) {
  return TestFileAt(source, 0, observer);
}

std::int64_t TestFileAt(const FileName& source, std::int64_t offset, ProgressObserver* observer) {
  return OutOfMemoryAsError([&] {
    SourceFile input(source);
    input.StartAt(offset);
    DiscardingOutput nothing;
    CountedOutput counted(nothing);
    ObservedSource observed(input, observer);
    observed.TellRestored(counted.Written());
    const std::int64_t after = observed.BytesAfter(InflateFile(observed, counted));
    observed.Finish();
    return after;
  });
}

void CompressFileTo(const FileName& source, OutputStream& destination, TZCompressionLevel level,
                    ProgressObserver* observer) {
  OutOfMemoryAsError([&] {
    SourceFile input(source);
    ObservedSource observed(input, observer);
    DeflateFile(observed, destination, level, CoreUse::kEvery);
    observed.Finish();
  });
}

std::int64_t UncompressFileTo(const FileName& source, OutputStream& destination,
                              ProgressObserver* observer) {
  return UncompressFileAtTo(source, 0, destination, observer);
}

std::int64_t UncompressFileAtTo(const FileName& source, std::int64_t offset,
                                OutputStream& destination, ProgressObserver* observer) {
  return OutOfMemoryAsError([&] {
    SourceFile input(source);
    input.StartAt(offset);
    CountedOutput counted(destination);
    ObservedSource observed(input, observer);
    observed.TellRestored(counted.Written());
    // No fast engine's result that may have to be taken back, which a pipe cannot: zlib alone,
    // or, for a large file, the pieces on every core, each proven before it is written.
    const std::int64_t after =
        observed.BytesAfter(observed.Size() < kParallelInflateThreshold
                                ? InflateStream(observed, counted)
                                : ParallelInflateOnce(observed, counted, UsableProcessors()));
    observed.Finish();
    return after;
  });
}

void CompressFileExactly(const FileName& source, const FileName& destination,
                         const ExactZlibSettings& settings, ProgressObserver* observer) {
  OutOfMemoryAsError([&] {
    SourceFile input(source);
    ReplacingFile output(destination, input);
    ObservedSource observed(input, observer);
    DeflateStream(observed, output, settings);
    observed.Finish();
    output.Commit();
  });
}

void CompressFileExactlyTo(const FileName& source, OutputStream& destination,
                           const ExactZlibSettings& settings, ProgressObserver* observer) {
  OutOfMemoryAsError([&] {
    SourceFile input(source);
    ObservedSource observed(input, observer);
    DeflateStream(observed, destination, settings);
    observed.Finish();
  });
}

void CompressSequentialExactly(InputStream& source, OutputStream& destination,
                               const ExactZlibSettings& settings) {
  OutOfMemoryAsError([&] { DeflateStream(source, destination, settings); });
}

std::int64_t ScanFile(const FileName& source, bool keepBroken,
                      const std::function<void(const ZlibStreamFacts&)>& found,
                      ProgressObserver* observer) {
  return OutOfMemoryAsError([&] {
    const SourceFile input(source);
    ScanForZlibStreams(input, keepBroken, 0, found, observer);
    return input.Size();
  });
}

void CompressSequential(InputStream& source, OutputStream& destination, TZCompressionLevel level) {
  // ParallelDeflateStream reads its pieces in order and never goes back: a pipe does.
  OutOfMemoryAsError([&] { DeflateFile(source, -1, destination, level, CoreUse::kEvery); });
}

void UncompressSequential(InputStream& source, OutputStream& destination) {
  OutOfMemoryAsError([&] { PipelinedZlibInflateStream(source, destination); });
}

void UncompressStream(MemoryStream& source, MemoryStream& destination) {
  OutOfMemoryAsError([&] {
    // Buffers in proportion to the input, up to the usual size: a short stream costs little.
    const auto left = static_cast<std::size_t>(source.Size() - source.Position());
    const std::size_t unused = InflateStream(source, destination, BufferSizeFor(left));
    source.SetPosition(source.Position() - static_cast<std::int64_t>(unused));
  });
}

std::int64_t ReportedSize(const FileName& source) noexcept {
  std::error_code failure;
  const auto size = std::filesystem::file_size(source, failure);
  return failure ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace codec
