// Arbitrary bytes into the format layer's ExamineStream and the settings search: no crash, no
// leak, no read outside the input, and facts that zlib bears out. A stream said to be intact
// restores with zlib to its end and to its size; one said to break fails in zlib, at the byte
// named (the bytes up to it are refused, those before it are not), having restored what is
// said; settings found reproduce the deflate data exactly.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "codec/format/MadeBy.h"
#include "codec/format/StreamFacts.h"

namespace {

void Expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "stream facts fuzzer: %s\n", what);
  std::abort();
}

struct ZlibRun {
  int code = Z_OK;  // the last code: Z_STREAM_END, Z_DATA_ERROR, ... or Z_OK for running out
  std::size_t used = 0;
  std::size_t produced = 0;
};

// zlib's inflate at `windowBits` over all of `bytes`, with room for everything.
ZlibRun Inflate(std::span<const std::uint8_t> bytes, int windowBits) {
  z_stream stream{};
  inflateInit2(&stream, windowBits);
  static std::vector<std::uint8_t> out(1 << 16);
  stream.next_in = const_cast<Bytef*>(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  ZlibRun run;
  for (;;) {
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    run.code = inflate(&stream, Z_NO_FLUSH);
    run.produced += out.size() - stream.avail_out;
    if (run.code != Z_OK || (stream.avail_out != 0 && stream.avail_in == 0)) break;
  }
  if (run.code == Z_BUF_ERROR) run.code = Z_OK;
  run.used = bytes.size() - stream.avail_in;
  inflateEnd(&stream);
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const codec::StreamFacts facts = codec::ExamineStream(bytes);
  const int windowBits = facts.kind == codec::StreamKind::kZlib   ? 15
                         : facts.kind == codec::StreamKind::kGzip ? 31
                                                                  : -15;
  if (facts.Intact()) {
    const ZlibRun whole = Inflate(bytes, windowBits);
    Expect(whole.code == Z_STREAM_END, "an intact stream that zlib does not restore");
    Expect(static_cast<std::int64_t>(whole.used) == *facts.end, "the end is not zlib's");
    Expect(static_cast<std::int64_t>(whole.produced) == *facts.restored, "restored is not zlib's");
    Expect(*facts.trailing == static_cast<std::int64_t>(size) - *facts.end,
           "trailing bytes miscounted");
  }
  if (facts.damage &&
      (facts.kind == codec::StreamKind::kZlib || facts.kind == codec::StreamKind::kGzip)) {
    const auto at = static_cast<std::size_t>(facts.damage->at);
    if (facts.damage->cut) {
      Expect(at == size, "a cut stream not cut at the end");
      Expect(Inflate(bytes, windowBits).code == Z_OK, "a cut stream that zlib does not run out on");
    } else {
      Expect(Inflate(bytes.first(at + 1), windowBits).code == Z_DATA_ERROR,
             "zlib takes the byte said to break");
      const ZlibRun before = Inflate(bytes.first(at), windowBits);
      Expect(before.code == Z_OK, "zlib fails before the byte said to break");
      Expect(static_cast<std::int64_t>(before.produced) == facts.damage->restored,
             "the bytes restored before the damage are not zlib's");
    }
  }
  // zlib streams only, whose header leaves a hundred candidates at most: raw deflate's 1,701
  // would take the fuzzer's time from everything else (the unit tests search those).
  if (facts.kind != codec::StreamKind::kZlib) return 0;
  const codec::MadeBySearch search = codec::FindMadeBy(bytes, facts, 1 << 16);
  if (search.outcome == codec::MadeBySearch::Outcome::kFound) {
    const codec::ZlibSettings& s = *search.settings;
    const bool zlib = facts.kind == codec::StreamKind::kZlib;
    const Bytef* stream = data + (zlib ? 2 : 0);
    const auto length = static_cast<std::size_t>(*facts.compressed - (zlib ? 6 : 0));
    std::vector<std::uint8_t> plain(static_cast<std::size_t>(*facts.restored) + 1);
    z_stream inflater{};
    inflateInit2(&inflater, -15);
    inflater.next_in = const_cast<Bytef*>(stream);
    inflater.avail_in = static_cast<uInt>(length);
    inflater.next_out = plain.data();
    inflater.avail_out = static_cast<uInt>(plain.size());
    inflate(&inflater, Z_FINISH);
    inflateEnd(&inflater);
    z_stream deflater{};
    deflateInit2(&deflater, s.level, Z_DEFLATED, -s.windowBits, s.memLevel, s.strategy);
    std::vector<std::uint8_t> again(deflateBound(&deflater, plain.size()) + 64);
    deflater.next_in = plain.data();
    deflater.avail_in = static_cast<uInt>(*facts.restored);
    deflater.next_out = again.data();
    deflater.avail_out = static_cast<uInt>(again.size());
    deflate(&deflater, Z_FINISH);
    again.resize(deflater.total_out);
    deflateEnd(&deflater);
    Expect(again.size() == length && std::equal(again.begin(), again.end(), stream),
           "settings found that do not reproduce the stream");
  }
  return 0;
}
