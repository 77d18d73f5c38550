// Writes seed corpora: for the decoder fuzzer into DECODER_FOLDER, zlib streams made by the
// codec at every level, from the serial and the parallel compressor, with cut and damaged
// copies; for the compressor fuzzer into COMPRESSOR_FOLDER, four bytes of settings (coder and
// level, workers, piece size) before text, zeros and random bytes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec/engines/LibdeflatePiece.h"
#include "codec/pipelines/ParallelDeflate.h"
#include "codec/pipelines/ZlibStreams.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Save(const std::filesystem::path& name, const Bytes& bytes) {
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  std::mt19937 random(7);
  const std::string text = "the file compress stream window zlib level default data error ";
  std::vector<Bytes> plains = {{}, {'a'}, Bytes(text.begin(), text.end())};
  Bytes mixed;
  for (int i = 0; i < 200; ++i) mixed.insert(mixed.end(), text.begin(), text.end());
  for (int i = 0; i < 3000; ++i) mixed.push_back(static_cast<std::uint8_t>(random()));
  plains.push_back(mixed);

  int count = 0;
  for (const codec::CompressionLevelRow& row : codec::kCompressionLevels) {
    const codec::TZCompressionLevel level = row.level;
    for (const auto& plain : plains) {
      for (const bool parallel : {false, true}) {
        codec::MemoryStream source(plain), stream;
        if (parallel) {
          codec::ParallelDeflateStream(source, stream, level, 2, 4096,
                                       codec::LibdeflateEngineBuilt()
                                           ? codec::DeflateEngine::kLibdeflate
                                           : codec::DeflateEngine::kZlib);
        } else {
          codec::DeflateStream(source, stream, level);
        }
        const Bytes& good = stream.Bytes();
        Save(folder / ("stream-" + std::to_string(count++)), good);
        Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
        Save(folder / ("cut-" + std::to_string(count++)), cut);
        Bytes flipped = good;
        flipped[random() % flipped.size()] ^= 0x10;
        Save(folder / ("flipped-" + std::to_string(count++)), flipped);
      }
    }
  }
  std::printf("%d seeds in %s\n", count, folder.c_str());

  const std::filesystem::path settings = argv[2];
  std::filesystem::create_directories(settings);
  int written = 0;
  // Every coder and level (see ParallelDeflateFuzzer.cpp).
  constexpr auto kCoders = static_cast<std::uint8_t>(2 * std::size(codec::kCompressionLevels) + 1);
  for (std::uint8_t coder = 0; coder < kCoders; ++coder) {
    // Pieces of 256 bytes, two workers; and pieces of 4 KiB on three.
    for (const Bytes& head : {Bytes{coder, 1, 0, 0}, Bytes{coder, 2, 0x0F, 0x00}}) {
      Bytes seed = head;
      seed.insert(seed.end(), mixed.begin(), mixed.end());
      Save(settings / ("settings-" + std::to_string(written++)), seed);
    }
  }
  Bytes zeros = {2, 1, 0, 0};
  zeros.resize(zeros.size() + 9000, 0);
  Save(settings / ("settings-" + std::to_string(written++)), zeros);
  std::printf("%d seeds in %s\n", written, settings.c_str());
  return 0;
}
