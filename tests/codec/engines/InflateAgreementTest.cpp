// The file path decodes with its own pipelined decoder (ISA-L or zlib), memory buffers with
// the plain one. All must reach the same outcome on every input, intact or damaged: the same
// bytes and the same count of bytes left after the stream, or the same error with the same
// text.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>

#include "codec/Errors.h"
#include "codec/pipelines/ParallelInflate.h"
#include "codec/pipelines/PipelinedInflate.h"
#include "codec/pipelines/ZlibStreams.h"
#include "faces/FailureTexts.h"
#include "tests/support/EdgeStreams.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;

struct Outcome {
  Bytes output;
  std::size_t leftOver = 0;
  std::string error;

  bool operator==(const Outcome&) const = default;
};

template <typename Decoder>
Outcome Decode(Decoder decode, const Bytes& input) {
  codec::MemoryStream source(input), destination;
  Outcome outcome;
  try {
    outcome.leftOver = decode(source, destination);
  } catch (const codec::EZDecompressionError& e) {
    outcome.error = std::string("EZDecompressionError: ") + faces::FailureText(e);
    return outcome;  // what was decoded before the error is thrown away by both callers
  }
  outcome.output = destination.Bytes();
  return outcome;
}

// The plain decoder against itself through small buffers, and against the pipelined one with
// each engine as files use it and as the fuzzer drives it: on one thread, through small
// buffers that put the stream's end anywhere within one. The fast engine also made to refuse
// after its first piece, so that zlib restores the stream again from its start, and the
// restore on every core.
void ExpectAgreement(const Bytes& input, const std::string& what) {
  const Outcome plain = Decode(
      [](auto& source, auto& destination) { return codec::InflateStream(source, destination); },
      input);
  std::vector<Outcome> others = {Decode(
      [](auto& source, auto& destination) { return codec::InflateStream(source, destination, 61); },
      input)};
  using Pipelined = std::function<std::size_t(codec::RewindableInput&, codec::RestartableOutput&,
                                              codec::InflateWriting, std::size_t)>;
  const auto withEngine = [](codec::InflateEngine engine) -> Pipelined {
    return [engine](auto& source, auto& destination, auto writing, std::size_t bufferSize) {
      return codec::PipelinedInflateStream(source, destination, writing, bufferSize, engine);
    };
  };
  for (const Pipelined& pipelined :
       {withEngine(codec::InflateEngine::kZlib), withEngine(codec::InflateEngine::kIsalFirst),
        Pipelined(codec::PipelinedInflateStreamIsalRefusing)}) {
    others.push_back(Decode(
        [&pipelined](auto& source, auto& destination) {
          return pipelined(source, destination, codec::InflateWriting::kOnSecondThread,
                           codec::kInputChunkSize);
        },
        input));
    others.push_back(Decode(
        [&pipelined](auto& source, auto& destination) {
          return pipelined(source, destination, codec::InflateWriting::kOnThisThread, 61);
        },
        input));
  }
  // The restore on every core, its pieces small enough that these short streams have many,
  // and so the chunks of a stream that has no cuts.
  others.push_back(Decode(
      [](auto& source, auto& destination) {
        return codec::ParallelInflateStream(source, destination, 2,
                                            {.minInput = 16,
                                             .maxInput = 4096,
                                             .maxOutput = 16384,
                                             .mostAlone = 32768,
                                             .chunks = {.input = 512,
                                                        .perThread = 2,
                                                        .softMost = 16384,
                                                        .most = 65536,
                                                        .leastThreads = 2,
                                                        .leastIdleCores = 0,
                                                        .overlap = 2048}});
      },
      input));
  for (const Outcome& other : others) {
    EXPECT_EQ(plain.error, other.error) << what;
    EXPECT_EQ(plain.leftOver, other.leftOver) << what;
    EXPECT_TRUE(plain.output == other.output) << what;
  }
}

TEST(InflateAgreement, HeadersTheDecoderMustRefuseOrAccept) {
  const Bytes plain = TextLike(5000);
  const Bytes body = ZlibStream(plain, 6);
  const struct {
    std::uint8_t cmf, flg;
    const char* what;
    const char* refusal;  // empty: the stream is restored
  } headers[] = {
      {0x78, 0x9C, "level 6", ""},
      {0x78, 0x01, "levels 0 and 1", ""},
      {0x78, 0xDA, "levels 7 to 9", ""},
      {0x78, 0x5E, "levels 2 to 5", ""},
      // A smaller window than the data uses: zlib reads with its whole window whatever the
      // header names (it checks the distances only when built with INFLATE_STRICT).
      {0x08, 0x1D, "256-byte window", ""},
      {0x68, 0x81, "16 KiB window", ""},
      {0x88, 0x98, "window above 32 KiB", "data error"},
      {0x77, 0x85, "method 7", "data error"},
      {0x78, 0x9D, "check does not add up", "data error"},
      {0x78, 0xBB, "preset dictionary", "need dictionary"},
      {0x1F, 0x8B, "gzip", "data error"},
  };
  for (const auto& header : headers) {
    Bytes input = body;
    input[0] = header.cmf;
    input[1] = header.flg;
    const std::string what = header.what;
    const bool refused = *header.refusal != '\0';
    EXPECT_EQ(ZlibStreamVerdict(input), refused ? header.refusal : "end 0")
        << what << ": zlib itself no longer says so";
    const Outcome ours = Decode(
        [](auto& source, auto& destination) { return codec::InflateStream(source, destination); },
        input);
    if (refused) {
      EXPECT_EQ(ours.error, std::string("EZDecompressionError: ") + header.refusal) << what;
    } else {
      EXPECT_EQ(ours.error, "") << what;
      EXPECT_TRUE(ours.output == plain) << what;
    }
    ExpectAgreement(input, what);
  }
}

TEST(InflateAgreement, StreamBothDamagedAndCutShort) {
  // A distance reaching back before the start, in input that also ends too soon: found by
  // the fuzzer when one decoder said "data error" and the other "unexpected end of data".
  ExpectAgreement(FromHex("78 01 4B 62 00 62 08 62 00 62 40"), "far distance, cut short");
  // Found by the fuzzer: every input byte is read while a long match still has 70 KiB of
  // output to give, and the bits after it are no valid block. Asking for more input at that
  // point, before the held output is out, read "unexpected end of data" from some buffer
  // sizes and "data error" (what zlib says given everything at once) from others.
  const Bytes heldOutput = FromHex(
      "789ceccbd10980300c04d0556eb568af5848ada4d182d33b8770efffe541d4e6c43efa159c133383d6b1da"
      "59c6c2eb6d2483f3a1a3b0daed89626960c408a4b6b6b6b6b6b6b6b6b6b6b6b6b6b6f60ff6070000ffff"
      "eccb310d00000080a0feadede1e0c7b66ddbb66ddbb66ddbb6edff0e0000ffffeccb310d00000080a0fe"
      "adede1e0c7b66ddb000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000ffffb9cb");
  ExpectAgreement(heldOutput, "output held when the input is used up");
  EXPECT_EQ(Decode([](auto& source,
                      auto& destination) { return codec::InflateStream(source, destination, 61); },
                   heldOutput)
                .error,
            "EZDecompressionError: data error");
}

TEST(InflateAgreement, EdgeStreamsGetZlibsOutcomeFromEveryDecoder) {
  for (const EdgeStream& edge : EdgeStreams()) {
    Bytes plain;
    const std::string verdict = ZlibVerdict(edge.raw, &plain);
    ASSERT_EQ(edge.verdict, verdict) << edge.what << ": the fixture no longer shows it";
    const Bytes stream = AsZlibStream(edge);
    const Outcome outcome = Decode(
        [](auto& source, auto& destination) { return codec::InflateStream(source, destination); },
        stream);
    if (verdict.rfind("end ", 0) == 0) {
      EXPECT_EQ("", outcome.error) << edge.what;
      EXPECT_TRUE(plain == outcome.output) << edge.what;
      EXPECT_EQ(verdict, "end " + std::to_string(outcome.leftOver)) << edge.what;
    } else {
      EXPECT_EQ("EZDecompressionError: " + verdict, outcome.error) << edge.what;
    }
    ExpectAgreement(stream, edge.what);
  }
}

// Streams on which ISA-L and zlib disagree left to themselves; zlib's verdict must stand.
TEST(InflateAgreement, WhereTheEnginesDisagree) {
  const struct {
    const char* what;
    const char* hex;
    const char* error;
  } cases[] = {
      // 'a' in one bit and the end of the block in two: an incomplete code, which ISA-L
      // decodes to "aaa" (and the trailer holds that text's Adler-32) while zlib refuses it.
      {"incomplete code, intact otherwise",
       "789c05c00104000000802000000000000000000000000001000000000000000000000000000000000000"
       "00870002490124",
       "EZDecompressionError: data error"},
      // ISA-L waits for more bytes; zlib has found the error in the header.
      {"incomplete code, cut after the header",
       "789c05c001040000008020000000000000000000000000010000000000000000000000000000000000000007",
       "EZDecompressionError: data error"},
      // ISA-L refuses a code-length code without codes; zlib reads on and runs out of bytes.
      {"no code-length codes, cut short", "789c05000000",
       "EZDecompressionError: unexpected end of data"},
  };
  for (const auto& c : cases) {
    const Bytes input = FromHex(c.hex);
    EXPECT_EQ(c.error,
              Decode([](auto& source,
                        auto& destination) { return codec::InflateStream(source, destination); },
                     input)
                  .error)
        << c.what;
    ExpectAgreement(input, c.what);
  }
}

TEST(InflateAgreement, EveryCutAndManyDamagedCopies) {
  Bytes plain = TextLike(70'000, 4);
  const Bytes noise = Random(20'000, 4);
  plain.insert(plain.end(), noise.begin(), noise.end());
  for (const int level : {0, 1, 6, 9}) {
    const Bytes good = ZlibStream(plain, level);
    Bytes withTail = good;
    withTail.insert(withTail.end(), {1, 2, 3, 4, 5});
    ExpectAgreement(good, "intact");
    ExpectAgreement(withTail, "trailing bytes");
    for (std::size_t cut = 0; cut < good.size(); cut += 1 + cut / 7) {
      ExpectAgreement(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)),
                      "cut at " + std::to_string(cut));
    }
    std::mt19937 random(static_cast<unsigned>(level));
    for (int i = 0; i < 300; ++i) {
      Bytes damaged = good;
      const std::size_t at = random() % damaged.size();
      damaged[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
      ExpectAgreement(damaged, "bit flip at " + std::to_string(at));
    }
  }
}

}  // namespace
