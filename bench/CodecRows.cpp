// One call of the codec, timed, for the benchmark of the Windows build beside the Linux one
// (bench/windows.sh): the same source built for both, each run a process of its own, so that
// the rows compare the codec's call on each build and leave out how long a process (under
// Wine: Wine itself) takes to start.
//
//   zlibcompress_codec_rows compress fastest|default|max SOURCE DESTINATION
//   zlibcompress_codec_rows uncompress SOURCE DESTINATION
//
// prints the seconds of the call on standard output; exit status 1, with the error on
// standard error, when the call raised.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "codec/CompressionLevel.h"
#include "codec/FileCodec.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: zlibcompress_codec_rows compress fastest|default|max SOURCE DESTINATION\n"
               "       zlibcompress_codec_rows uncompress SOURCE DESTINATION\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  const bool compress = verb == "compress" && argc == 5;
  if (!compress && !(verb == "uncompress" && argc == 4)) return Usage();
  codec::TZCompressionLevel level = codec::TZCompressionLevel::zcDefault;
  if (compress) {
    const std::string name = argv[2];
    if (name == "fastest") {
      level = codec::TZCompressionLevel::zcNone;
    } else if (name == "max") {
      level = codec::TZCompressionLevel::zcMax;
    } else if (name != "default") {
      return Usage();
    }
  }
  const std::string source = argv[compress ? 3 : 2];
  const std::string destination = argv[compress ? 4 : 3];
  try {
    const auto start = std::chrono::steady_clock::now();
    if (compress) {
      codec::CompressFile(source, destination, level);
    } else {
      codec::UncompressFile(source, destination);
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", seconds.count());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zlibcompress_codec_rows: %s\n", e.what());
    return 1;
  }
}
