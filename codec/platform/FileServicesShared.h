// What the two platforms' file services share: the failures they raise, with their facts, and
// the form of the temporary's name. Internal to FileServicesLinux.cpp and FileServicesWin32.cpp.
#pragma once

#include "codec/platform/FileServices.h"

namespace codec {

// EFOpenError with the full path and systemCode ("Cannot open file \"<full path>\". <system
// text>").
[[noreturn]] void RaiseOpenError(const FileName& name, int systemCode);
// EFOpenError kNotRegularFile ("Cannot open file \"<full path>\". Not a regular file"): a
// pipe, socket, console or device, which has no size to check the read against and may never end.
[[noreturn]] void RaiseNotRegularFile(const FileName& name);
// EFCreateError with the full path and systemCode ("Cannot create file \"<full path>\".
// <system text>").
[[noreturn]] void RaiseCreateError(const FileName& name, int systemCode);

// EWriteError with the full path of the destination and systemCode, the system's reason for
// the failed write or flush ("Stream write error" in the window; the command line and the
// verbs add the reason); a plain EWriteError for a code of 0, which names no reason.
[[noreturn]] void RaiseWriteError(const FileName& name, int systemCode);

// EFCreateError kSourceItself ("Cannot create file \"<full path>\". It is the source file
// itself"): writing
// the destination would destroy what is being read.
[[noreturn]] void RaiseSameFile(const FileName& destination);

// A fresh random name for a temporary in `folder`, ".zlibcompress-<12 letters or digits>.tmp".
// Kept short and fixed in form so that a destination whose name is already near the system's
// length limit still gets a temporary; the caller creates it exclusively and asks again when
// the name is taken (WithFreshName).
FileName TemporaryName(const FileName& folder);

// What one try at making a file under a fresh name came to.
enum class NameAttempt { kMade, kNameTaken, kFailed };

// Calls `make(name)` with fresh temporary names in `folder` (TemporaryName), each also left in
// `name`, until it returns other than kNameTaken, and returns that; kNameTaken once 101 names
// were all taken, which only another process making such names on purpose would bring about.
// `make` creates exclusively, so that a name another process took is never opened; what it
// sets besides (errno, the last error) is as it left it.
template <typename Make>
NameAttempt WithFreshName(const FileName& folder, FileName& name, Make make) {
  for (int attempt = 0; attempt <= 100; ++attempt) {
    name = TemporaryName(folder);
    const NameAttempt outcome = make(name);
    if (outcome != NameAttempt::kNameTaken) return outcome;
  }
  return NameAttempt::kNameTaken;
}

}  // namespace codec
