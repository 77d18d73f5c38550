// The wildcards of a Windows command line, which the program expands itself: cmd and
// Explorer hand "*.zip" over as it is typed, and every Windows program that takes file names
// expands it (the C runtime's wildcard expansion does the same).
#pragma once

#include <string>
#include <vector>

namespace toolkit::win32 {

// `argument` as the names it stands for: an argument with * or ? in its last part (after the
// last \, / or drive's colon) and none before it becomes the names of the folder's entries that
// match, "." and ".." left out, each with the folder part as typed, sorted as Explorer sorts
// them (ordinal, ignoring case); an argument that matches nothing, and any other, is left as it
// is (so that a name matching nothing is reported as the name it is).
std::vector<std::wstring> ExpandWildcards(const std::wstring& argument);

}  // namespace toolkit::win32
