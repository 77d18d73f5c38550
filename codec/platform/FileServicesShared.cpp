#include "codec/platform/FileServicesShared.h"

#include <exception>
#include <random>
#include <string>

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

// A seed for a thread's names. On Windows, std::random_device reads rand_s by default, which
// loads the system's cryptographic libraries at its first call: 1 to 3 ms under Wine, in every
// command that writes a file. The processor's own generator (RDRAND), where it has one, costs
// nothing and is as hard to guess.
unsigned NameSeed() {
#ifdef _WIN32
  try {
    return std::random_device("rdrand")();
  } catch (const std::exception&) {
    // No RDRAND: the default source.
  }
#endif
  return std::random_device{}();
}

}  // namespace

FileName TemporaryName(const FileName& folder) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 random(NameSeed());
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix += kDigits[random() % 36];
  return folder / (".zlibcompress-" + suffix + ".tmp");
}

}  // namespace codec
