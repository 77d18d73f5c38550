// The rules that turn the text of the name box into file names. They work on the 16-bit code
// units of toolkit::Text, the one type of a file name as the window holds it, and compare
// exactly; the folder part ends at the platform's separators (toolkit::kFolderSeparators: "/"
// on Linux; "\" and ":" on Windows), which each rule takes as its last argument.
#pragma once

#include <string_view>

#include "toolkit/FormDescription.h"
#include "toolkit/ToolkitTexts.h"

namespace window {

using toolkit::kFolderSeparators;
using toolkit::Text;

// `s` without all leading and trailing characters whose code is 32 or less (blanks, tabs,
// line breaks, other control characters); inner ones stay.
Text TrimBlanks(const Text& s);

// The prefix of `s` up to and including its last separator; empty when it has none.
Text FolderPart(const Text& s, std::u16string_view separators = kFolderSeparators);

// The part of `s` after its last separator; all of `s` when it has none.
Text NamePart(const Text& s, std::u16string_view separators = kFolderSeparators);

// From the last "." to the end, when that dot comes after the last separator; else empty.
// A dot in a folder's name starts no extension.
Text ExtPart(const Text& s, std::u16string_view separators = kFolderSeparators);

// `s` with "a" to "z" turned to "A" to "Z"; every other character, accented letters
// included, unchanged.
Text AsciiUpper(const Text& s);

// `s` without its ExtPart.
Text StripFileExt(const Text& s, std::u16string_view separators = kFolderSeparators);

// The two files of a command on the name `name`.
struct CommandFiles {
  Text source;
  Text destination;
};

// Compress: `name` into `name` with ".zip" appended ("a.zip" gives "a.zip.zip").
CommandFiles CompressFiles(const Text& name);

// Uncompress: a name whose ExtPart is ".zip" in any case into the name without it; any other
// name `x` from "x.zip" into `x`.
CommandFiles UncompressFiles(const Text& name, std::u16string_view separators = kFolderSeparators);

}  // namespace window
