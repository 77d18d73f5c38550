// The one place where a file name as the window holds it becomes a name the codec opens.
#pragma once

#include "codec/FileServices.h"
#include "toolkit/FormDescription.h"

namespace window {

// `name`, UTF-16 code units as typed or chosen, as the codec's file name: the same code units
// on Windows, UTF-8 on Linux. The name is taken as it is (no trimming, no folder resolved);
// a relative name still resolves against the current folder when the codec opens it.
// Raises std::filesystem::filesystem_error on Linux for a name holding half of a surrogate
// pair, which has no UTF-8 form.
codec::FileName CodecFileName(const toolkit::Text& name);

}  // namespace window
