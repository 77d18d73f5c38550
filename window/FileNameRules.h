// The rules that turn the text of the name box into file names. They work on 16-bit code
// units and compare exactly; the folder part ends at the platform's separators ("/" on
// Linux; "\" and ":" on Windows), which each rule takes as its last argument.
#pragma once

#include <string>
#include <string_view>

using TFileNameText = std::u16string;

#ifdef _WIN32
inline constexpr std::u16string_view kFolderSeparators = u"\\:";
#else
inline constexpr std::u16string_view kFolderSeparators = u"/";
#endif

// `s` without all leading and trailing characters whose code is 32 or less (blanks, tabs,
// line breaks, other control characters); inner ones stay.
TFileNameText TrimBlanks(const TFileNameText& s);

// The prefix of `s` up to and including its last separator; empty when it has none.
TFileNameText FolderPart(const TFileNameText& s,
                         std::u16string_view separators = kFolderSeparators);

// The part of `s` after its last separator; all of `s` when it has none.
TFileNameText NamePart(const TFileNameText& s, std::u16string_view separators = kFolderSeparators);

// From the last "." to the end, when that dot comes after the last separator; else empty.
// A dot in a folder's name starts no extension.
TFileNameText ExtPart(const TFileNameText& s, std::u16string_view separators = kFolderSeparators);

// `s` with "a" to "z" turned to "A" to "Z"; every other character, accented letters
// included, unchanged.
TFileNameText AsciiUpper(const TFileNameText& s);

// `s` without its ExtPart.
TFileNameText StripFileExt(const TFileNameText& s,
                           std::u16string_view separators = kFolderSeparators);
