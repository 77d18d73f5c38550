// Texts every toolkit implementation forms the same way, and the characters that end the
// folder part of a file name on the platform it is built for.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/FormDescription.h"

namespace toolkit {

// "/" on Linux; "\" and the drive's ":" on Windows.
#ifdef _WIN32
inline constexpr std::u16string_view kFolderSeparators = u"\\:";
#else
inline constexpr std::u16string_view kFolderSeparators = u"/";
#endif

// `text` with line breaks ("\n") put in so that no line is wider than `maxWidth` as
// `width` measures a piece of it, the way the Linux error box wraps: each line takes as many
// blank-separated words as fit, breaking after a blank, and a word wider than a line on its
// own (a long file name) is broken inside, as late as it fits. Taking out the breaks gives
// `text` back: the blank a line ends at stays on that line. The text's own line breaks are
// kept. A character wider than `maxWidth` takes a line of its own; a surrogate pair is never
// split. `width` gets pieces without a line break and must not raise.
Text BreakLines(const Text& text, int maxWidth,
                const std::function<int(std::u16string_view)>& width);

// The application's title from its executable's file name: the part after the last folder
// separator, cut at its first ".", every character after the first in lower case
// (MYAPP.EXE gives Myapp).
Text ApplicationTitle(const Text& exeName, std::u16string_view separators = kFolderSeparators);

// UTF-8 (the codec's messages, Linux file names) as UTF-16. A byte that is not part of a
// well-formed character (a file name in a legacy encoding, "caf\xe9") reads as the lone
// surrogate U+DC00 + byte, U+DC80 to U+DCFF, which no valid text holds: ToUtf8() gives the
// same bytes back, and a control shows a replacement mark for it.
Text FromUtf8(std::string_view text);
// The inverse of FromUtf8: UTF-16 as UTF-8, each lone U+DC80 to U+DCFF as its byte. Nothing
// for any other lone surrogate, which has no UTF-8 form.
std::optional<std::string> ToUtf8(std::u16string_view text);
// Appends the character `code` (U+0000 to U+10FFFF, no surrogate) to `out` as UTF-8.
void AppendUtf8(std::string& out, char32_t code);

}  // namespace toolkit
