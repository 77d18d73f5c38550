#include "codec/platform/FileServicesShared.h"

#include <random>
#include <string>

#ifdef _WIN32
#include <windows.h>
// After windows.h: RtlGenRandom, advapi32's SystemFunction036.
#include <ntsecapi.h>
#endif

#include "codec/Errors.h"

namespace codec {

void RaiseOpenError(const FileName& name, int systemCode) {
  throw EFOpenError(SystemFailure(FullPathName(name), systemCode));
}

void RaiseNotRegularFile(const FileName& name) {
  throw EFOpenError(FileFailure(FailureReason::kNotRegularFile, FullPathName(name)));
}

void RaiseCreateError(const FileName& name, int systemCode) {
  throw EFCreateError(SystemFailure(FullPathName(name), systemCode));
}

void RaiseWriteError(const FileName& name, int systemCode) {
  if (systemCode == 0) throw EWriteError();
  throw EWriteError(SystemFailure(FullPathName(name), systemCode));
}

void RaiseSameFile(const FileName& destination) {
  throw EFCreateError(FileFailure(FailureReason::kSourceItself, FullPathName(destination)));
}

namespace {

// A seed no other process can guess, so that no one can take the names before they are made.
std::uint64_t UnguessableSeed() {
#ifdef _WIN32
  // From the system's generator itself, which the program imports: msvcrt's rand_s, behind
  // std::random_device, loads advapi32 and two more libraries on its first call, and under
  // Wine that took 3 ms of the first command's time. The programs import advapi32 anyway.
  std::uint64_t seed = 0;
  if (RtlGenRandom(&seed, sizeof seed)) return seed;
#endif
  return std::random_device{}();
}

}  // namespace

FileName TemporaryName(const FileName& folder) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 random(UnguessableSeed());
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix += kDigits[random() % 36];
  return folder / (".zlibcompress-" + suffix + ".tmp");
}

}  // namespace codec
