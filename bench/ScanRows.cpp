#include "bench/ScanRows.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "codec/FileCodec.h"

namespace bench {
namespace {

constexpr std::size_t kBlobSize = 60'000'000;
constexpr int kStreams = 240;

Bytes Deflated(const Bytes& plain, int level, int windowBits) {
  z_stream stream{};
  deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&stream, plain.size()));
  stream.next_in = const_cast<Bytef*>(plain.data());
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Writes the blob to `name`; returns the offsets of the streams placed in it.
std::vector<std::int64_t> MakeBlob(const fs::path& corpus, const fs::path& name) {
  const Bytes source = Load(corpus);
  std::mt19937_64 random(38);
  const auto piece = [&](std::size_t least, std::size_t most) {
    const std::size_t size = least + random() % (most - least);
    const std::size_t at = random() % (source.size() - size);
    return Bytes(source.begin() + static_cast<std::ptrdiff_t>(at),
                 source.begin() + static_cast<std::ptrdiff_t>(at + size));
  };
  const auto noise = [&](std::size_t size) {
    Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
    return bytes;
  };
  Bytes blob;
  std::vector<std::int64_t> placed;
  const auto filler = [&] {
    const Bytes part = random() % 2 ? piece(20'000, 150'000) : noise(20'000 + random() % 100'000);
    blob.insert(blob.end(), part.begin(), part.end());
  };
  for (int i = 0; i < kStreams; ++i) {
    filler();
    placed.push_back(static_cast<std::int64_t>(blob.size()));
    const Bytes stream = Deflated(piece(10'000, 200'000), i % 10, 9 + i % 7);
    blob.insert(blob.end(), stream.begin(), stream.end());
  }
  while (blob.size() < kBlobSize) filler();
  blob.resize(kBlobSize);
  Save(name, blob);
  return placed;
}

}  // namespace

void ScanRows(const fs::path& corpus, const fs::path& work, int runs) {
  // Made by a function of its own: the children that measure start with none of it in memory.
  const fs::path name = work / "scan-blob.bin";
  const std::vector<std::int64_t> placed = MakeBlob(corpus, name);
  const fs::path listing = work / "scan-found.txt";
  Print("scan, mixed 60 MB",
        Measure(runs, {{"zlibcompress",
                        [&] {
                          return Timed([&] {
                            codec::ScanFile(name, false, [](const codec::ZlibStreamFacts&) {});
                          });
                        },
                        name, [] { return std::uintmax_t{0}; }},
                       {"zlibcompress, program",
                        [&] {
                          return RunCommand(std::string(ZLIBCOMPRESS_PROGRAM) + " --scan " +
                                            name.string() + " > " + listing.string());
                        },
                        name, [] { return std::uintmax_t{0}; }}}),
        kBlobSize);
  std::vector<std::int64_t> found;
  codec::ScanFile(name, false,
                  [&](const codec::ZlibStreamFacts& stream) { found.push_back(stream.offset); });
  std::size_t missed = 0;
  for (const std::int64_t at : placed) {
    missed += std::find(found.begin(), found.end(), at) == found.end();
  }
  std::printf(
      "\nScan of %zu MB on %u cores: %zu of the %d streams placed found, %zu missed, %zu "
      "others.\n",
      kBlobSize / 1'000'000, std::max(1u, std::thread::hardware_concurrency()),
      placed.size() - missed, kStreams, missed, found.size() - (placed.size() - missed));
  if (!std::getenv("KEEP_SCAN_BLOB")) fs::remove(name);
  fs::remove(listing);
}

}  // namespace bench
