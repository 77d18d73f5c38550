// Our files against tools nobody here wrote: they must read what we write, and we must read
// what they write, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "codec/FileCodec.h"
#include "tests/support/TestSupport.h"

namespace {

using codec::TZCompressionLevel;
using namespace testing_support;

const char kPython[] = "python3 -c 'import sys, zlib; ";

Bytes Sample() {
  Bytes data = TextLike(400'000, 3);
  const Bytes noise = Random(150'000, 3);
  data.insert(data.end(), noise.begin(), noise.end());
  return data;
}

struct Decoder {
  const char* name;
  std::string command;
};

const Decoder kDecoders[] = {
    {"python",
     std::string(kPython) + "sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))'"},
    {"pigz", "pigz -dz -c"},
    {"zlib_flate", "zlib-flate -uncompress"},
};

TEST(Interop, PeersRestoreOurFilesAtEveryLevel) {
  const Bytes original = Sample();
  for (const auto level : {TZCompressionLevel::zcNone, TZCompressionLevel::zcFastest,
                           TZCompressionLevel::zcDefault, TZCompressionLevel::zcMax}) {
    TempDir dir;
    WriteFile(dir / "data", original);
    codec::CompressFile(dir / "data", dir / "data.zip", level);
    const Bytes ours = ReadFile(dir / "data.zip");
    for (const auto& decoder : kDecoders) {
      EXPECT_EQ(RunFilter(decoder.command, ours), original)
          << decoder.name << " at level " << static_cast<int>(level);
    }
  }
}

TEST(Interop, WeRestorePeersFiles) {
  const Bytes original = Sample();
  for (const int level : {0, 1, 6, 9}) {
    const std::string n = std::to_string(level);
    const std::pair<const char*, std::string> encoders[] = {
        {"pigz", "pigz -z -c -" + n},
        {"zlib_flate", "zlib-flate -compress=" + n},
        {"python", std::string(kPython) +
                       "sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), " + n +
                       "))'"},
    };
    for (const auto& [name, command] : encoders) {
      TempDir dir;
      WriteFile(dir / "peer.zip", RunFilter(command, original));
      codec::UncompressFile(dir / "peer.zip", dir / "peer");
      EXPECT_EQ(ReadFile(dir / "peer"), original) << name << " at level " << level;
    }
  }
}

}  // namespace
