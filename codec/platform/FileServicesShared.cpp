#include "codec/platform/FileServicesShared.h"

#include <random>
#include <string>

#include "codec/Errors.h"

namespace codec {
namespace {

std::string FailureText(const char* what, const FileName& name, const std::string& reason) {
  return std::string(what) + " \"" + FullPathName(name) + "\". " + reason;
}

}  // namespace

void RaiseOpenError(const FileName& name, int systemCode) {
  throw EFOpenError(FailureText("Cannot open file", name, SystemErrorText(systemCode)));
}

void RaiseNotRegularFile(const FileName& name) {
  throw EFOpenError(FailureText("Cannot open file", name, "Not a regular file"));
}

void RaiseCreateError(const FileName& name, int systemCode) {
  throw EFCreateError(FailureText("Cannot create file", name, SystemErrorText(systemCode)));
}

void RaiseSameFile(const FileName& destination) {
  throw EFCreateError(
      FailureText("Cannot create file", destination, "It is the source file itself"));
}

FileName TemporaryName(const FileName& folder) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 random(std::random_device{}());
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix += kDigits[random() % 36];
  return folder / (".zlibcompress-" + suffix + ".tmp");
}

}  // namespace codec
