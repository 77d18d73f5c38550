#include "bench/InfoRows.h"

#include <zlib.h>

#include <cstdio>

#include "codec/FileCodec.h"
#include "codec/format/MadeBy.h"
#include "codec/format/StreamFacts.h"

namespace bench {

void InfoRows(const fs::path& corpus, const fs::path& work, int runs) {
  const fs::path ours = work / "info-ours.zip";
  const fs::path zlib6 = work / "info-zlib6.zip";
  codec::CompressFile(corpus, ours, codec::TZCompressionLevel::zcDefault);
  {
    const Bytes plain = Load(corpus);
    uLongf size = compressBound(plain.size());
    Bytes out(size);
    compress2(out.data(), &size, plain.data(), plain.size(), 6);
    out.resize(size);
    Save(zlib6, out);
  }
  const fs::path listing = work / "info.txt";
  const auto info = [&](const fs::path& stream) {
    return [stream, listing] {
      return RunCommand(std::string(ZLIBCOMPRESS_PROGRAM) + " --info " + stream.string() + " > " +
                        listing.string());
    };
  };
  const auto none = [] { return std::uintmax_t{0}; };
  Print("info, corpus stream",
        Measure(runs, {{"zlibcompress --info, this program's Default", info(ours), ours, none},
                       {"zlibcompress --info, zlib level 6", info(zlib6), zlib6, none}}),
        fs::file_size(corpus));
  std::printf("\n");
  for (const auto& [name, stream] :
       {std::pair{"this program's Default", ours}, {"zlib level 6", zlib6}}) {
    const codec::StreamFacts facts = codec::ExamineFile(stream);
    const codec::MadeBySearch search = codec::FindMadeByInFile(stream, facts);
    std::printf(
        "made_by on the corpus stream (%s, %lld bytes): %s after %d settings fed %lld restored "
        "bytes\n",
        name, static_cast<long long>(*facts.compressed),
        search.outcome == codec::MadeBySearch::Outcome::kFound ? "found" : "none found",
        search.trials, static_cast<long long>(search.bytesTried));
  }
  fs::remove(ours);
  fs::remove(zlib6);
  fs::remove(listing);
}

}  // namespace bench
