// The one place where a file name as the window holds it becomes a name the codec opens.
#pragma once

#include "codec/platform/FileServices.h"
#include "toolkit/FormDescription.h"

namespace window {

// `name`, UTF-16 code units as typed, chosen, dropped or given on the command line, as the
// codec's file name: the same code units on Windows; on Linux UTF-8, where a lone U+DC80 to
// U+DCFF stands for the byte of a name that is not UTF-8 and becomes that byte again (see
// toolkit::FromUtf8). The name is taken as it is (no trimming, no folder resolved); a relative
// name still resolves against the current folder when the codec opens it. Raises
// std::filesystem::filesystem_error on Linux for any other lone surrogate, which has no bytes.
codec::FileName CodecFileName(const toolkit::Text& name);

}  // namespace window
