// The names a desktop verb ("Compress with zlibcompress" on a choice of files) hands to the
// program. Explorer starts one copy of the program per chosen file, all at about the same
// time; the copies agree on one of them that runs the whole choice as one batch, and the
// others hand it their names and end. The Linux file managers pass the whole choice to one
// command, so there each copy runs its own names. toolkit/win32/Win32VerbNames.cpp and
// toolkit/qt/QtVerbNames.cpp implement it. Needs no display.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/FormDescription.h"

namespace toolkit {

// The names one choice of files on the desktop hands to the program, gathered across the
// copies the desktop starts for it (Explorer starts one copy per chosen file).
class VerbNames {
 public:
  virtual ~VerbNames() = default;
  // The next names to run, each as a full name. The first call returns this copy's own names
  // followed by those the other copies handed over, once a second has passed with no copy
  // arriving; each later call returns the names handed over since the previous call, waiting
  // likewise, or an empty list once a second has passed with none: from then on this copy
  // takes no more names (a copy arriving later gathers for itself). A copy that arrives while
  // the batch runs is taken, and returned by the next call.
  // Names taken but never returned, because the object is destroyed before Next() has
  // returned an empty list, go with it: destroy it early only when the batch is abandoned.
  // Windows: the names of one copy come in the order it gave them, the copies in the order they
  // arrived.
  virtual std::vector<Text> Next() = 0;
};

// For the verb named `verb` ("compress", "uncompress") started with `names`: null when another
// copy of the program, started for the same verb by the same user in the same session, is
// gathering and has taken `names` (this copy has nothing more to do); otherwise this copy is
// the one that gathers. Relative names are made full against this copy's current folder
// before they are handed over.
// Each name is either taken by exactly one gatherer or kept here: a copy that reaches a
// gatherer just as it stops gathering is told so and gathers itself. Windows: a copy that can
// reach no gatherer and cannot become one either (the name is held by a program that answers
// no copy) gathers, after about half a minute, its own names alone.
// Raises std::invalid_argument when `verb` is empty or holds anything but ASCII letters,
// digits and '-' (it becomes part of a system-wide name), and EVerbNamesError when the
// system refuses what gathering needs (Windows: the user's identity, the named pipe).
std::unique_ptr<VerbNames> GatherVerbNames(const std::string& verb, const std::vector<Text>& names);

// The system refused what gathering the names takes; what() names the step and gives the
// system's text.
class EVerbNamesError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace toolkit
