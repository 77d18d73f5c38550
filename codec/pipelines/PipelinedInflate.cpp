#include "codec/pipelines/PipelinedInflate.h"

#include <atomic>
#include <optional>

#include "codec/engines/IsalInflate.h"
#include "codec/engines/ZlibCoder.h"
#include "codec/format/Adler32.h"
#include "codec/format/DeflateChecker.h"
#include "codec/format/ZlibFrame.h"
#include "codec/pipelines/BackgroundWriter.h"
#include "codec/pipelines/ZlibInflate.h"

namespace codec {
namespace {

// Passes bytes on to `target`, keeping the Adler-32 of all of them.
class AdlerSink final : public OutputStream {
 public:
  explicit AdlerSink(OutputStream& target) : target_(target) {}
  void Write(std::span<const std::uint8_t> bytes) override {
    adler_ = Adler32(adler_, bytes);
    target_.Write(bytes);
  }
  bool PrepareAhead() noexcept override { return target_.PrepareAhead(); }
  std::uint32_t Adler() const { return adler_; }

 private:
  OutputStream& target_;
  std::uint32_t adler_ = 1;  // the Adler-32 of nothing
};

// Decodes the deflate data and its trailer with zlib, writing the data to `writer`; `input` is
// left just after the trailer. Raises as InflateStream does.
void InflateWithZlib(ChunkedInput& input, AdlerSink& checked, std::size_t bufferSize,
                     InflateWriting writing) {
  std::optional<BackgroundWriter> background;
  if (writing == InflateWriting::kOnSecondThread) background.emplace(checked);
  OutputStream& writer = background ? static_cast<OutputStream&>(*background) : checked;
  // inflate set up for a zlib stream keeps its full 32 KiB window whatever smaller window a
  // header names, and so does this one: with the header's own window, a distance beyond it
  // would be refused or not depending on where an output buffer happened to end, and files
  // that every zlib tool restores would be refused here.
  InflateCoder coder(-MAX_WBITS);
  InflateToEnd(coder, input, ScratchBuffer(bufferSize).Bytes(), writer);
  if (background) background->Finish();
  const std::optional<std::uint32_t> trailer = ReadAdlerTrailer(input);
  if (!trailer) RaiseUnexpectedEnd();
  if (*trailer != checked.Adler()) RaiseDecompressionError(Z_DATA_ERROR);
}

// Passes the bytes it is given to a DeflateChecker until its verdict.
class CheckedData final : public OutputStream {
 public:
  void Write(std::span<const std::uint8_t> bytes) override {
    if (verdict_ != DeflateChecker::Verdict::kMore) return;
    given_ += bytes.size();
    verdict_ = checker_.Follow(bytes);
    if (verdict_ == DeflateChecker::Verdict::kEnd) end_ = given_ - checker_.UnusedBytes();
    if (verdict_ == DeflateChecker::Verdict::kRefused) refused_ = true;
  }
  // Where zlib would end the data, counted from its start, once the checker has followed it
  // there.
  std::optional<std::uint64_t> End() const { return end_; }
  // Whether the checker has found what zlib refuses; safe to ask from another thread.
  bool Refused() const { return refused_; }

 private:
  DeflateChecker checker_;
  DeflateChecker::Verdict verdict_ = DeflateChecker::Verdict::kMore;
  std::uint64_t given_ = 0;
  std::optional<std::uint64_t> end_;
  std::atomic<bool> refused_ = false;
};

// Decodes the deflate data and its trailer with ISA-L, writing the data to `checked`, while
// DeflateChecker follows the same bytes as `writing` says (by default on a second thread: it
// takes longer than ISA-L's decoding, which here shares its thread with the checksum and the
// writing). Returns true, with `input` just after the trailer, when what was written is
// certainly what zlib restores: ISA-L reached the data's end at the very byte where the
// checker says zlib would (so zlib accepts every code and distance on the way), and the
// trailer holds the Adler-32 of what was written. Returns false as soon as that cannot be:
// ISA-L refuses (or, with `refuse`, is made to refuse after its first piece), ends elsewhere,
// the checker refuses, the input ends, or the checksum differs. Raises what the streams raise.
bool InflateWithIsal(ChunkedInput& input, AdlerSink& checked, std::size_t bufferSize,
                     InflateWriting writing, bool refuse) {
  CheckedData data;
  std::optional<BackgroundWriter> background;
  if (writing == InflateWriting::kOnSecondThread) background.emplace(data, bufferSize);
  OutputStream& checker = background ? static_cast<OutputStream&>(*background) : data;

  IsalInflater isal;
  const ScratchBuffer output(bufferSize);
  std::uint64_t offset = 0;  // of the input's next byte, from the data's start
  while (!data.Refused() && input.Fill()) {
    const std::span<const std::uint8_t> bytes = input.Unused();
    checker.Write(bytes);
    // Once the checker refuses, zlib restores the data whatever ISA-L makes of it: decoding
    // the rest of a chunk that may be the whole input would only be thrown away.
    if (data.Refused()) return false;
    IsalInflater::Outcome outcome = isal.Decode(bytes, output.Bytes(), checked);
    if (refuse) outcome = IsalInflater::Outcome::kRefused;
    if (outcome == IsalInflater::Outcome::kRefused) return false;
    if (outcome == IsalInflater::Outcome::kEnd) {
      const std::size_t used = bytes.size() - isal.Unused();
      if (background) background->Finish();  // the checker has every byte up to ISA-L's end
      if (data.End() != offset + used) return false;
      input.Use(used);
      return ReadAdlerTrailer(input) == checked.Adler();
    }
    offset += bytes.size();
    input.Drop();
  }
  return false;
}

// PipelinedInflateStream, with `refuse` as InflateWithIsal() takes it.
std::size_t Inflate(RewindableInput& source, RestartableOutput& destination, InflateWriting writing,
                    std::size_t bufferSize, InflateEngine engine, bool refuse) {
  ChunkedInput input(source, bufferSize);
  const int windowBits = CheckZlibHeader(input);
  if (engine == InflateEngine::kIsalFirst && IsalEngineBuilt() && windowBits == 15) {
    AdlerSink checked(destination);
    if (InflateWithIsal(input, checked, bufferSize, writing, refuse)) {
      return input.Unused().size();
    }
    // ISA-L's result is not certainly zlib's, or there is none: zlib restores the data again
    // from the start, and its outcome, success or failure, is the one given.
    destination.Restart();
    source.Rewind();
    input.Drop();
    CheckZlibHeader(input);
  }
  AdlerSink checked(destination);
  InflateWithZlib(input, checked, bufferSize, writing);
  return input.Unused().size();
}

}  // namespace

std::size_t PipelinedInflateStream(RewindableInput& source, RestartableOutput& destination,
                                   InflateWriting writing, std::size_t bufferSize,
                                   InflateEngine engine) {
  return Inflate(source, destination, writing, bufferSize, engine, false);
}

std::size_t PipelinedInflateStreamIsalRefusing(RewindableInput& source,
                                               RestartableOutput& destination,
                                               InflateWriting writing, std::size_t bufferSize) {
  return Inflate(source, destination, writing, bufferSize, InflateEngine::kIsalFirst, true);
}

std::size_t PipelinedZlibInflateStream(InputStream& source, OutputStream& destination,
                                       std::size_t bufferSize) {
  ChunkedInput input(source, bufferSize);
  CheckZlibHeader(input);
  AdlerSink checked(destination);
  InflateWithZlib(input, checked, bufferSize, InflateWriting::kOnSecondThread);
  return input.Unused().size();
}

}  // namespace codec
