// A fresh process for the out-of-memory test: it leaves itself only a little more address
// space than it uses at start, then compresses SOURCE into DESTINATION and prints how that
// ended ("kind|message", or "ok|"). A fresh process has no free heap left over from other
// work that could quietly serve the codec's allocations.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "codec/Errors.h"
#include "codec/FileCodec.h"
#include "faces/FailureTexts.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                       static_cast<rlim_t>(std::atol(argv[3])) * 1024;
  const rlimit rl{limit, limit};
  ::setrlimit(RLIMIT_AS, &rl);
  try {
    codec::CompressFile(argv[1], argv[2], codec::TZCompressionLevel::zcDefault);
  } catch (const codec::EOutOfMemory& e) {
    std::printf("EOutOfMemory|%s", faces::FailureText(e).c_str());
    return 0;
  } catch (const codec::ECodecError& e) {
    std::printf("other|%s", faces::FailureText(e).c_str());
    return 0;
  }
  std::printf("ok|");
  return 0;
}
