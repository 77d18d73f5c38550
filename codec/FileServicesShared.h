// What the two platforms' file services share: the failure texts they raise and the form of
// the temporary's name. Internal to FileServicesPosix.cpp and FileServicesWin32.cpp.
#pragma once

#include "codec/FileServices.h"

namespace codec {

// EFOpenError "Cannot open file \"<full path>\". <system text for systemCode>".
[[noreturn]] void RaiseOpenError(const FileName& name, int systemCode);
// EFOpenError "Cannot open file \"<full path>\". Not a regular file": a pipe, socket, console
// or device, which has no size to check the read against and may never end.
[[noreturn]] void RaiseNotRegularFile(const FileName& name);
// EFCreateError "Cannot create file \"<full path>\". <system text for systemCode>".
[[noreturn]] void RaiseCreateError(const FileName& name, int systemCode);

// A fresh random name for a temporary in `folder`, ".zlibcompress-<12 letters or digits>.tmp".
// Kept short and fixed in form so that a destination whose name is already near the system's
// length limit still gets a temporary; the caller creates it exclusively and asks again when
// the name is taken.
FileName TemporaryName(const FileName& folder);

}  // namespace codec
