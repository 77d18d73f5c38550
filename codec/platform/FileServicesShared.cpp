#include "codec/platform/FileServicesShared.h"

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

FileName TemporaryName(const FileName& folder) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 random(std::random_device{}());
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix += kDigits[random() % 36];
  return folder / (".zlibcompress-" + suffix + ".tmp");
}

}  // namespace codec
